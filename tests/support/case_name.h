#pragma once

#include <string>

#include <gtest/gtest.h>

namespace pelu::test {

// Names each case of a parameterised suite after its parameter's `name`.
struct CaseName {
    template <typename Param> std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace pelu::test
