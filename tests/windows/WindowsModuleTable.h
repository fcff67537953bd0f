#pragma once

#include "WindowsModules.h" // generated: builtModules[] with name, code and module path

#include <ostream>

// The products that the Windows tests run over, named for the test list.
struct ModuleNameGenerator
{
    template <typename ParamInfo>
    std::string operator() (const ParamInfo& info) const { return info.param.name; }
};

inline std::ostream& operator<< (std::ostream& os, const BuiltModule& m) { return os << m.name; }
