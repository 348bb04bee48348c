// The name of a table case in a test's name, for INSTANTIATE_TEST_SUITE_P: the case's label (a
// member `label` that is unique in the table and holds letters, digits and underscores only).
#ifndef TESTS_SUPPORT_CASENAME_H
#define TESTS_SUPPORT_CASENAME_H

#include <gtest/gtest.h>

#include <string>

template<typename Case> std::string caseName(const ::testing::TestParamInfo<Case> &test)
{
    return test.param.label;
}

#endif
