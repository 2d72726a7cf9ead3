// The crash-report client's settings: the data-source name and what the environment sets.
#include <gtest/gtest.h>

#include <map>

#include "crash_report/rendezvous.hpp"
#include "crash_report/settings.hpp"

namespace velquor::crash_report {
namespace {

// Checks the steps that turn text from outside into client settings. A data-source name is parsed
// into key, host and project, from which the intake address is built; client_settings then joins
// the parsed name with a release and whatever an environment lookup returns. The command line is
// covered apart from these: rendezvous_name extracts a name and is_valid_rendezvous_name judges
// it, so extraction alone does not make a name acceptable.
TEST(CrashReportSettings, DataSourceNames) {
  const auto good = parse_dsn("https://37c33f27930fa1e5725176583c486983@127.0.0.1:3000/3");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->public_key, "37c33f27930fa1e5725176583c486983");
  EXPECT_EQ(good->host, "127.0.0.1:3000");
  EXPECT_EQ(good->project, "3");
  // The port stays with the host, the project moves into the path, and the key does not appear in
  // the address.
  EXPECT_EQ(intake_url(*good), "https://127.0.0.1:3000/api/3/crash-reports");

  // Each entry breaks one rule and is otherwise well formed, so a failure points at that rule.
  for (const char* bad : {
           "http://37c33f27930fa1e5725176583c486983@host/3",     // not https
           "https://host/3",                                     // no key
           "https://37C33F27930FA1E5725176583C486983@host/3",    // upper-case key
           "https://37c33f27930fa1e5725176583c48698@host/3",     // 31 digits
           "https://37c33f27930fa1e5725176583c486983@/3",        // no host
           "https://37c33f27930fa1e5725176583c486983@host",      // no project
           "https://37c33f27930fa1e5725176583c486983@host/3/x",  // project not a number
           "https://37c33f27930fa1e5725176583c486983@ho st/3",   // blank in the host
       }) {
    EXPECT_FALSE(parse_dsn(bad)) << bad;
  }
}

TEST(CrashReportSettings, EnvironmentTakesProxiesEnvironmentNameAndTheCertificateSwitch) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string environment, http_proxy, https_proxy;
    bool insecure_requested;
  };
  const Case cases[] = {
      {"nothing set", {}, "production", "", "", false},
      {"upper case wins",
       {{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:1"}},
       "production",
       "http://a:1",
       "http://a:1",
       false},
      {"lower case as fallback",
       {{"http_proxy", "http://b:1"}, {"https_proxy", "http://c:1"}},
       "production",
       "http://b:1",
       "http://c:1",
       false},
      {"HTTPS_PROXY first",
       {{"HTTPS_PROXY", "http://d:1"}, {"https_proxy", "http://c:1"}},
       "production",
       "",
       "http://d:1",
       false},
      {"environment name", {{kEnvironmentVariable, "staging"}}, "staging", "", "", false},
      {"switch exactly false", {{"SSL_VERIFY", "false"}}, "production", "", "", true},
      {"switch in capitals", {{"SSL_VERIFY", "FALSE"}}, "production", "", "", false},
      {"switch 0", {{"SSL_VERIFY", "0"}}, "production", "", "", false},
  };
  for (const auto& c : cases) {
    // Stands in for the process environment, so variables set on the test machine cannot change a
    // result. An unset variable is nullopt, not an empty string.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const auto s = client_settings(*parse_dsn("https://37c33f27930fa1e5725176583c486983@h/3"), "velquor@0.11.1", env);
    EXPECT_EQ(s.release, "velquor@0.11.1") << c.name;
    EXPECT_EQ(s.environment, c.environment) << c.name;
    EXPECT_EQ(s.http_proxy, c.http_proxy) << c.name;
    EXPECT_EQ(s.https_proxy, c.https_proxy) << c.name;
    // The wish to skip the checks is recorded apart from verify_certificates, so it can be true
    // while the checks stay on.
    EXPECT_EQ(s.insecure_requested, c.insecure_requested) << c.name;
#ifndef VELQUOR_DEVELOPMENT
    // Dumps carry process memory: a release build never skips the certificate checks.
    EXPECT_TRUE(s.verify_certificates) << c.name;
#endif
  }
}

TEST(CrashReportSettings, RendezvousNameIsTheTextAfterTheLastEqualsSign) {
  EXPECT_EQ(rendezvous_name({"velquor", "--crash-reporter-server=abc"}), "abc");
  EXPECT_EQ(rendezvous_name({"velquor", "--crash-reporter-server=a=b"}), "b");
  // A missing equals sign gives an empty name, while nullopt means that no argument asks for the
  // server at all.
  EXPECT_EQ(rendezvous_name({"velquor", "--crash-reporter-server"}), "");
  // The argument is matched by its beginning and may stand at any position after the program name.
  EXPECT_EQ(rendezvous_name({"velquor", "x", "--crash-reporter-server-x=q"}), "q");
  EXPECT_EQ(rendezvous_name({"velquor", "--other=abc"}), std::nullopt);
  EXPECT_TRUE(is_valid_rendezvous_name("0123456789abcdef0123456789abcdef"));
  for (const char* bad : {"", "../x", "a b", "a/b"}) EXPECT_FALSE(is_valid_rendezvous_name(bad)) << bad;
  // Every character here is allowed, so it is the length of 65 that is refused.
  EXPECT_FALSE(is_valid_rendezvous_name(std::string(65, 'a')));
}

}  // namespace
}  // namespace velquor::crash_report
