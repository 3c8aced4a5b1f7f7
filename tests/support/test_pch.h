// Precompiled for every test program: the test framework, which every test
// file includes and which takes a good part of each file's compile time.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>
