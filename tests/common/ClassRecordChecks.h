#pragma once

// Checks of the VST3 factory's fixed-width records, shared by the Linux host tests and the
// Windows tests under Wine. Include after the VST3 SDK's plug-in base header.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// A fixed-width text field holds the text, widened unit by unit, then zeros to its end.
template <typename Char, std::size_t width>
void expectTextField (const Char (&field)[width], const char* text)
{
    const auto length = std::strlen (text);
    ASSERT_LT (length, width);

    for (std::size_t i = 0; i < width; ++i)
    {
        const auto expected = i < length ? (Char) (unsigned char) text[i] : (Char) 0;
        ASSERT_EQ (field[i], expected) << "at index " << i << " of the field for \"" << text << "\"";
    }
}

// Everything of a full class record (8-bit or UTF-16 form) but its identifier: the same for
// both classes of every product apart from the category and the name.
template <typename Record>
void expectClassRecordFields (const Record& record, const char* category, const char* name)
{
    EXPECT_EQ (record.cardinality, 0x7FFFFFFF);
    expectTextField (record.category, category);
    expectTextField (record.name, name);
    EXPECT_EQ (record.classFlags, 0u);
    expectTextField (record.subCategories, "Fx");
    expectTextField (record.vendor, "Quorvane Audio");
    expectTextField (record.version, "2.2.3");
    expectTextField (record.sdkVersion, "VST 3.7.12");
}
