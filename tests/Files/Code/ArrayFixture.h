// Shared set-up of the array tests: fresh name tables, no error state, copy-on-write off and a
// known array owner, all restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "support/ValueMakers.h"

class ArrayFixture : public testing::Test {
protected:
    void SetUp() override {
        Variable_FreeNameTables();
        Variable_InitNameTables(0, 8);
        g_ErrorState = ErrorState{};
        ArrayIndexError_Clear();
        m_savedCopyOnWrite = g_ArrayCopyOnWrite;
        m_savedOwner = g_CurrentArrayOwner;
        g_ArrayCopyOnWrite = false;
        g_CurrentArrayOwner = 1;
    }
    void TearDown() override {
        g_ArrayCopyOnWrite = m_savedCopyOnWrite;
        g_CurrentArrayOwner = m_savedOwner;
        g_ErrorState = ErrorState{};
        ArrayIndexError_Clear();
        Variable_FreeNameTables();
        EXPECT_EQ(g_ContextStack.count, 0);
    }

    // A variable holding a new array of the numbers 0 .. n-1, appended one by one in the current
    // scope.
    static RValue Numbers(int n) {
        RValue v = mbtest::Undefined();
        for (int i = 0; i < n; ++i) {
            RValue e = mbtest::Real(i);
            Variable_Assign(&v, &e, nullptr, i);
        }
        return v;
    }

    bool m_savedCopyOnWrite = false;
    int64_t m_savedOwner = 0;
};
