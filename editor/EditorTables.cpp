/*
 * Defines the knob tooltip text for every product, three strings per row in knob order 0, 1, 2,
 * with rows in the product table's order; the whole table is built into each module, and a module
 * reads its own row by productIndex.
 */
#include "EditorTables.h"

// The row count is fixed by numProducts, so a new product needs a row here: a row left out would
// be zero-initialised to null pointers. Escaped bytes stay as written and must form UTF-8.
const char* const controlTooltips[numProducts][3] {
    { // morvath
      "Exposure: how strongly the lingering spectral image is exposed in the output.",
      "Decay: how long captured spectral traces remain after the original sound.",
      "Drift: adds slow movement and colour shift to the lingering traces." },
    { // quillon
      "Age: reaches farther back into the recent input and allows longer remembered fragments.",
      "Fragments: increases timing, direction and tonal damage in the recalled pieces.",
      "Mix: increases how strongly the remembered fragments return beside the live source." },
    { // ostrel
      "Size: changes the scale and early-reflection geometry of the impossible room.",
      "Shape: increases persistence and density inside the displaced room field.",
      "Mix: moves the result farther from a normal room by increasing warp, asymmetry and displaced reflections." },
    { // tessiel
      "Mass: sets the scale, depth and feedback of the orbiting spatial field \xe2\x80\x94 from close reflections to a large halo.",
      "Orbit: controls the rate and depth of stereo motion, chorus-like drift and circular movement around the source.",
      "Mix: blends the dry source with the modulated spatial field." },
    { // brimvale
      "Absence: removes more of the obvious centre/foreground image and reveals the sound that normally sits around it.",
      "Contour: moves the surviving shadow from darker body and room tone toward airy detail, stereo edges and moving spectral vacancies.",
      "Mix: blends the original source with the extracted brimvale image and its gap-triggered void bloom." },
};
