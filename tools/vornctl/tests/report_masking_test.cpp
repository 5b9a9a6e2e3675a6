#include "commands/report_masking.h"

#include <gtest/gtest.h>

namespace vorn::launch {
namespace {

LaunchFile fileWith(const std::string& value) {
  LaunchFile file;
  file.environment.push_back({{"A", {}}, {value, {}}, value});
  return file;
}

std::string masked(const std::string& text) {
  return ReportMasking(LaunchFile{}).masked(text);
}

TEST(ReportMaskingTest, HidesTheValuesOfVariablesInOtherTexts) {
  const ReportMasking masking(fileWith("hunter2"));
  EXPECT_EQ(masking.masked("login hunter2, hunter2!"),
            "login [hidden], [hidden]!");
}

TEST(ReportMaskingTest, DoesNotHidePathsAndShortValues) {
  EXPECT_EQ(ReportMasking(fileWith("/opt/robot")).masked("/opt/robot/bin"),
            "/opt/robot/bin");
  EXPECT_EQ(ReportMasking(fileWith("debug")).masked("debug"), "debug");
}

TEST(ReportMaskingTest, HidesTheWordAfterTheNameOfASecret) {
  EXPECT_EQ(masked("DB_PASSWORD=abc next"), "DB_PASSWORD=[hidden] next");
  EXPECT_EQ(masked("{\"api_key\": \"abc\", \"b\": 1}"),
            "{\"api_key\": \"[hidden]\", \"b\": 1}");
  EXPECT_EQ(masked("Authorization: Bearer abc"),
            "Authorization: Bearer [hidden]");
}

TEST(ReportMaskingTest, HidesTheArgumentOfASecretOption) {
  EXPECT_EQ(masked("argv: --auth-token abc -v"),
            "argv: --auth-token [hidden] -v");
  EXPECT_EQ(masked("--password=abc"), "--password=[hidden]");
}

TEST(ReportMaskingTest, HidesThePasswordInAUrl) {
  EXPECT_EQ(masked("to mqtt://me:a@b@host:1883/x"),
            "to mqtt://me:[hidden]@host:1883/x");
  EXPECT_EQ(masked("http://host:80/a@b"), "http://host:80/a@b");
}

TEST(ReportMaskingTest, KeepsSentencesWithTheseWords) {
  EXPECT_EQ(masked("the token has expired"), "the token has expired");
  EXPECT_EQ(masked("no password"), "no password");
}

TEST(ReportMaskingTest, HidesTheVariablesInTheLaunchersLog) {
  EXPECT_EQ(
      ReportMasking(LaunchFile{})
          .maskedLogLine("INFO parser.cpp:134 parseSetenv: setenv A: /b: c"),
      "INFO parser.cpp:134 parseSetenv: setenv A: [hidden]");
}

TEST(ReportMaskingTest, HidesAValueThatTheLogHasShown) {
  ReportMasking masking{LaunchFile{}};
  masking.learnFromLog("INFO parser.cpp:134 parseSetenv: setenv A: hunter2");
  EXPECT_EQ(masking.masked("login hunter2"), "login [hidden]");
}

TEST(ReportMaskingTest, DoesNotChangeWhatIsAlreadyHidden) {
  EXPECT_EQ(masked("TOKEN: [hidden], x"), "TOKEN: [hidden], x");
}

TEST(ReportMaskingTest, HidesNothingWithoutALaunchFile) {
  EXPECT_EQ(ReportMasking().masked("password=abc"), "password=abc");
}

}  // namespace
}  // namespace vorn::launch
