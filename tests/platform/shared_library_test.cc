// Libraries loaded by name at run time: a function found is the library's
// own, a library or a function that is not there is a failure that names it.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel {
namespace {

TEST(SharedLibrary, BindsTheLibrarysOwnFunctions) {
  SharedLibrary library;
  ASSERT_TRUE(library.open("libm.so.6")) << library.error();
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(library.bind("cos", cosine)) << library.error();
  EXPECT_EQ(cosine(0.5), std::cos(0.5));
  EXPECT_TRUE(library.error().empty());
}

TEST(SharedLibrary, WhatIsNotThereIsNamed) {
  SharedLibrary missing;
  EXPECT_FALSE(missing.open("libquorvel-absent.so.9"));
  EXPECT_NE(missing.error().find("libquorvel-absent.so.9"), std::string::npos) << missing.error();
  void (*function)() = nullptr;
  EXPECT_FALSE(missing.bind("anything", function));
  EXPECT_EQ(function, nullptr);

  SharedLibrary library;
  ASSERT_TRUE(library.open("libm.so.6"));
  EXPECT_FALSE(library.bind("quorvel_no_such_function", function));
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(library.error(), "libm.so.6: no function quorvel_no_such_function");
}

}  // namespace
}  // namespace quorvel
