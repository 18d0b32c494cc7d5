/*
 * Checks the console's access logic and its stores without a server: CheckAccess against request
 * facts and policies, NewToken, the upload file-name filter, and the History file with its memory
 * budget. Each access case runs against a fresh policy, and the expected status is 0 for allowed
 * or an HTTP status code. The history tests write real files under the test temp directory and
 * reopen them to see what survives.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tools/console/history.h"
#include "tools/console/package_store.h"
#include "tools/console/security.h"

namespace {

using namespace vornctl::console;

const std::string kToken = "0123456789abcdef0123456789abcdef";

AccessPolicy Remote() {
  AccessPolicy policy;
  policy.requireToken = true;
  policy.token = kToken;
  policy.hostNames = {"198.51.100.100:8080"};
  return policy;
}

struct AccessCase {
  const char* what;
  RequestFacts request;
  int status;
};

TEST(ConsoleAccess, TokenOriginAndHostDecideEveryRequest) {
  const std::string host = "198.51.100.100:8080";
  const std::string origin = "http://" + host;
  // Each request lists method, Host, Origin, fetch site, Authorization header, cookie and query
  // token, in that order. The token must match in full from any of the three places, and the
  // Bearer scheme ignores case. A host outside the list gets 421. Only changing methods are
  // refused with 403 for a foreign origin or a cross-site fetch, while a GET from elsewhere still
  // fails for lacking the token.
  const AccessCase cases[] = {
      {"no token", {"GET", host, "", "", "", "", ""}, 401},
      {"bearer token", {"GET", host, "", "", "Bearer " + kToken, "", ""}, 0},
      {"bearer in other case", {"GET", host, "", "", "bearer " + kToken, "", ""}, 0},
      {"cookie", {"GET", host, "", "", "", "a=b; vorn_console_token=" + kToken, ""}, 0},
      {"query token on the page", {"GET", host, "", "", "", "", kToken}, 0},
      {"wrong token", {"GET", host, "", "", "Bearer " + kToken + "0", "", ""}, 401},
      {"token prefix", {"GET", host, "", "", "Bearer 0123", "", ""}, 401},
      {"empty cookie value", {"GET", host, "", "", "", "vorn_console_token=", ""}, 401},
      {"foreign host name", {"GET", "evil.example:8080", "", "", "Bearer " + kToken, "", ""}, 421},
      {"change, own origin", {"POST", host, origin, "same-origin", "Bearer " + kToken, "", ""}, 0},
      {"change, foreign origin",
       {"POST", host, "http://evil.example", "cross-site", "Bearer " + kToken, "", ""},
       403},
      {"change, script without origin", {"DELETE", host, "", "", "Bearer " + kToken, "", ""}, 0},
      {"change, browser cross-site without origin",
       {"PUT", host, "", "cross-site", "Bearer " + kToken, "", ""},
       403},
      {"read from a foreign origin still needs the token",
       {"GET", host, "http://evil.example", "cross-site", "", "", ""},
       401},
  };
  for (const AccessCase& c : cases) {
    EXPECT_EQ(CheckAccess(Remote(), c.request).status, c.status) << c.what;
  }
}

TEST(ConsoleAccess, LoopbackNeedsNoTokenButItsOwnName) {
  AccessPolicy policy;
  policy.hostNames = {"127.0.0.1:8080", "localhost:8080"};
  // Without requireToken no credential is asked for, but the host list still holds, and a foreign
  // Origin on a POST is still refused.
  EXPECT_EQ(CheckAccess(policy, {"GET", "localhost:8080", "", "", "", "", ""}).status, 0);
  // A name of another site that resolves to 127.0.0.1 (DNS rebinding).
  EXPECT_EQ(CheckAccess(policy, {"GET", "evil.example:8080", "", "", "", "", ""}).status, 421);
  EXPECT_EQ(
      CheckAccess(policy, {"POST", "127.0.0.1:8080", "http://evil.example", "", "", "", ""}).status,
      403);
}

TEST(ConsoleAccess, NewTokensDifferAndAreLong) {
  const std::string a = NewToken(), b = NewToken();
  // The token is 64 characters long, and two calls in a row must differ.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

TEST(ConsolePackages, OnlyPlainFileNamesTravel) {
  // The rejected names are empty and dot names, any path separator or drive prefix, a trailing dot
  // or space, control characters and angle brackets.
  for (const char* bad : {"", ".", "..", "../x.exe", "a/b.exe", "a\\b.exe", "c:x.exe", "x.exe.",
                          "a\nb.exe", "a<b>.msi", "setup.exe "}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
  for (const char* good : {"setup.exe", "Product 1.2.msi", "tool_v2.sh"}) {
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  }
}

TEST(ConsoleHistory, ACutOffLineIsSkippedAndTheNextRunStartsItsOwn) {
  const std::string path = testing::TempDir() + "/console_history.jsonl";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The second record has no closing brace or line feed, as a crash mid-write would leave.
    out << "{\"id\":\"j1\"}\n{\"id\":\"j2\",\"targ";  // the second cut off by a crash
  }
  {
    History history(path);
    EXPECT_EQ(history.All().size(), 1u);
    EXPECT_EQ(history.Skipped(), 1u);
    // The appended record must start on a line of its own, or it would join the cut-off text and
    // be skipped with it on the next read.
    EXPECT_TRUE(history.Append({{"id", "j3"}}));
  }
  History again(path);
  // The cut-off line is skipped again, leaving j1 and j3.
  ASSERT_EQ(again.All().size(), 2u);
  EXPECT_EQ(again.All()[1]["id"], "j3");
}

// Runs of many targets must not make a long-running console grow without
// end: memory keeps the newest within its budget, the file keeps them all.
TEST(ConsoleHistory, MemoryKeepsTheNewestRunsTheFileKeepsEvery) {
  const std::string path = testing::TempDir() + "/console_history_budget.jsonl";
  // Removed first so that lines from an earlier run do not count.
  std::remove(path.c_str());
  const std::string text(16 * 1024, 'x');
  // 1200 runs of 16 KiB of text each come to about 19 MiB.
  constexpr int kRuns = 1200;  // about 19 MiB of runs
  {
    History history(path);
    for (int i = 0; i < kRuns; ++i) {
      ASSERT_TRUE(history.Append({{"id", "j" + std::to_string(i)}, {"text", text}}));
    }
    const nlohmann::json kept = history.All();
    // The budget keeps between 100 and 600 runs in memory, the newest among them.
    EXPECT_LT(kept.size(), 600u);
    EXPECT_GT(kept.size(), 100u);
    EXPECT_EQ(kept.back()["id"], "j" + std::to_string(kRuns - 1));
    EXPECT_EQ(history.Find("j" + std::to_string(kRuns - 1))["id"], "j" + std::to_string(kRuns - 1));
    // j0 has left memory, so Find reports null for it.
    EXPECT_TRUE(history.Find("j0").is_null());
    EXPECT_TRUE(history.Find("j").is_null());  // a prefix of ids is no id
  }
  std::ifstream in(path, std::ios::binary);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  // The file keeps every run, one line each.
  EXPECT_EQ(lines, kRuns);
  History reread(path);
  EXPECT_EQ(reread.All().back()["id"], "j" + std::to_string(kRuns - 1));
  EXPECT_LT(reread.All().size(), 600u);
}

}  // namespace
