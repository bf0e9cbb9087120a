#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace pelu::test {

// One QCoreApplication for the whole test program (event loop for coroutines and thread pool),
// kept across repeated runs.
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "i18n_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
};

inline ::testing::Environment* const kQtAppEnvironment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

} // namespace pelu::test
