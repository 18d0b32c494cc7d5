/*
 * Drives a real install server through its data channel listener and checks how accepted TCP
 * connections become sessions. Finished session objects are reused, each accepted socket gets
 * keep-alive and no-delay, failed accepts are logged without ending the listener, and a stop of
 * the listener is no error and leaves sessions running. CRunningServer starts the server and tears
 * it down, CFaultInjectingSocketApi wraps the platform sockets to record options and inject accept
 * failures, and CLogCapture collects log lines. Most tests connect clients, wait until
 * SessionCount and HasRunningSessions agree, then act and check, with RunWithin bounding the
 * deadlock tests.
 */
#include "net/data_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "service/install_server.h"
#include "tests/support/fault_injecting_socket_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/running_server.h"

namespace {

using vorn_test::CFaultInjectingSocketApi;
using vorn_test::CLogCapture;
using vorn_test::CloseTcp;
using vorn_test::ConnectTcp;
using vorn_test::CRunningServer;
using vorn_test::CUdpProbe;
using vorn_test::kMagic;
using vorn_test::RunWithin;
using vorn_test::WaitForPeerClose;
using vorn_test::WaitUntil;

// Gives SessionCount only while HasRunningSessions is true, else 0, so a list that holds only
// finished session objects counts as none running; e.g. one finished session gives 0, not 1.
std::size_t RunningSessions(CInstallServer& server) {
  return server.HasRunningSessions() ? server.DataChannel().SessionCount() : 0;
}

// Connects count more clients and waits until the list holds a session for
// each (no finished session objects may be waiting for reuse).
std::vector<platform::SocketHandle> ConnectClients(CInstallServer& server, int count) {
  // The target is the current count plus the new clients, so the wait fails if a finished object
  // is reused instead of a new one added: with 1 finished session and count 2, expected is 3, but
  // reuse would stop at 2.
  const std::size_t expected = server.DataChannel().SessionCount() + count;
  std::vector<platform::SocketHandle> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(ConnectTcp(server.BoundDataPort()));
    // A failed connect is recorded but its handle is still kept, so the returned vector has count
    // entries either way.
    EXPECT_NE(clients.back(), platform::kInvalidSocket);
  }
  // Both conditions are needed: the count alone does not show that any session has started
  // running.
  EXPECT_TRUE(WaitUntil([&] {
    return server.DataChannel().SessionCount() == expected && server.HasRunningSessions();
  }));
  return clients;
}

TEST(DataChannelTest, FinishedSessionObjectsAreReused) {
  CRunningServer server;
  ASSERT_TRUE(server.Started());
  CInstallServer& s = server.Server();
  // After the only client closes, its session object stays in the list (count 1) with nothing
  // running; the second connection must take that object.
  auto first = ConnectClients(s, 1);
  CloseTcp(first[0]);
  ASSERT_TRUE(WaitUntil([&] { return !s.HasRunningSessions(); }));
  EXPECT_EQ(s.DataChannel().SessionCount(), 1u);

  platform::SocketHandle second = ConnectTcp();
  ASSERT_TRUE(WaitUntil([&] { return s.HasRunningSessions(); }));
  // Still 1: the new connection reused the finished object rather than adding one.
  EXPECT_EQ(s.DataChannel().SessionCount(), 1u);
  CloseTcp(second);
}

TEST(DataChannelTest, ConcurrentClientsGetSessionsOfTheirOwn) {
  CRunningServer server;
  ASSERT_TRUE(server.Started());
  CInstallServer& s = server.Server();
  auto clients = ConnectClients(s, 2);
  // Both existing sessions are running, so the third connection cannot reuse one; the list must
  // grow to 3 with all three running at once.
  platform::SocketHandle third = ConnectTcp();
  ASSERT_TRUE(WaitUntil([&] { return s.DataChannel().SessionCount() == 3; }));
  EXPECT_EQ(RunningSessions(s), 3u);
  for (auto c : clients) CloseTcp(c);
  CloseTcp(third);
}

TEST(DataChannelTest, EveryAcceptedSocketGetsNoDelayAndKeepAlive) {
  // The wrapper forwards to the real platform sockets and records, per accepted socket, its
  // keep-alive settings and whether no-delay was set.
  CFaultInjectingSocketApi sockets(platform::Sockets());
  CRunningServer::Options options;
  options.sockets = &sockets;
  CRunningServer server(options);
  ASSERT_TRUE(server.Started());
  auto clients = ConnectClients(server.Server(), 3);
  const auto accepted = sockets.AcceptedSockets();
  const auto keepAlives = sockets.KeepAlives();
  const auto noDelay = sockets.NoDelaySockets();
  EXPECT_EQ(accepted.size(), 3u);
  for (platform::SocketHandle s : accepted) {
    // count() is checked before at(), so a missing entry fails the assertion instead of throwing;
    // each socket must have keep-alive on with timeMs 30000 and intervalMs 3000.
    ASSERT_EQ(keepAlives.count(s), 1u);
    EXPECT_EQ(keepAlives.at(s).on, 1u);
    EXPECT_EQ(keepAlives.at(s).timeMs, 30000u);
    EXPECT_EQ(keepAlives.at(s).intervalMs, 3000u);
    EXPECT_EQ(noDelay.count(s), 1u);
  }
  for (auto c : clients) CloseTcp(c);
}

TEST(DataChannelTest, FailedAcceptsDoNotEndTheListener) {
  CLogCapture log;
  CFaultInjectingSocketApi sockets(platform::Sockets());
  // The map pairs accept calls 1 to 4 with an error each; the listener has to log every one and
  // keep accepting, so a later accept serves the client below.
  sockets.FailAccepts({{1, platform::kWsaEmfile},
                       {2, platform::kWsaEconnaborted},
                       {3, platform::kWsaEconnreset},
                       {4, platform::kWsaEnobufs}});
  CRunningServer::Options options;
  options.sockets = &sockets;
  CRunningServer server(options);
  ASSERT_TRUE(server.Started());
  auto clients = ConnectClients(server.Server(), 1);
  EXPECT_TRUE(server.Server().IsDataChannelRunning());
  // Each injected error appears exactly once, logged with its number, so a failed accept is
  // neither passed over silently nor logged twice.
  for (const char* line : {"VORN: Error: accept() failed with error 10024\n",
                           "VORN: Error: accept() failed with error 10053\n",
                           "VORN: Error: accept() failed with error 10054\n",
                           "VORN: Error: accept() failed with error 10055\n"}) {
    EXPECT_EQ(log.Count(line), 1u) << line;
  }
  // None of the failures may end the listener thread.
  EXPECT_FALSE(log.Contains("VORN: Terminating data channel server thread.\n"));
  // Two more clients after the failures show that the listener still accepts, not only that it is
  // marked running.
  auto more = ConnectClients(server.Server(), 2);
  for (auto c : clients) CloseTcp(c);
  for (auto c : more) CloseTcp(c);
}

TEST(DataChannelTest, AStopIsNoError) {
  CLogCapture log;
  CFaultInjectingSocketApi sockets(platform::Sockets());
  CRunningServer::Options options;
  options.sockets = &sockets;
  CRunningServer server(options);
  ASSERT_TRUE(server.Started());
  // Stopped while it waits in accept, not before it got there.
  ASSERT_TRUE(WaitUntil([&] { return sockets.AcceptCalls() >= 1; }));
  // The stop must end the blocked accept; that ended accept is expected as exactly one Info line,
  // and no captured line may have error priority.
  ASSERT_TRUE(server.Server().StopDataChannel());
  ASSERT_TRUE(log.WaitFor("VORN: Terminating data channel server thread.\n"));
  // The accept that the stop ends is logged, as information.
  const std::string ended = "VORN: Info: accept() ended by the stop with ";
  std::size_t endedLines = 0;
  // rfind(prefix, 0) == 0 tests that a line starts with the prefix; the text after it is not
  // checked.
  for (const std::string& line : log.Lines()) endedLines += line.rfind(ended, 0) == 0 ? 1 : 0;
  EXPECT_EQ(endedLines, 1u);
  for (const std::string& line : log.Lines()) {
    // Every captured line starts with the "VORN: " prefix, so skipping its length hands
    // PriorityOfMessage the message text alone.
    EXPECT_NE(PriorityOfMessage(line.c_str() + std::string("VORN: ").size()),
              platform::DebugPriority::kError)
        << line;
  }
}

TEST(DataChannelTest, SessionsOutliveAStopAndARestartListensOnTheNewPort) {
  CRunningServer server;
  ASSERT_TRUE(server.Started());
  CInstallServer& s = server.Server();
  auto old = ConnectClients(s, 1);
  ASSERT_TRUE(s.StopDataChannel());
  EXPECT_FALSE(s.IsDataChannelRunning());
  // The old client's connection must stay open for 200 ms after the listener stopped: stopping the
  // data channel leaves its sessions running.
  EXPECT_FALSE(WaitForPeerClose(old[0], 200));
  EXPECT_TRUE(s.HasRunningSessions());

  // The restart binds the newly set port, and the session from before the stop counts alongside
  // the new one, 2 in all.
  s.SetDataPort(14002);
  ASSERT_TRUE(s.StartDataChannel());
  EXPECT_EQ(s.BoundDataPort(), 14002);
  platform::SocketHandle fresh = ConnectTcp(14002);
  ASSERT_NE(fresh, platform::kInvalidSocket);
  ASSERT_TRUE(WaitUntil([&] { return s.DataChannel().SessionCount() == 2; }));
  EXPECT_EQ(RunningSessions(s), 2u);
  EXPECT_FALSE(WaitForPeerClose(old[0], 100));
  CloseTcp(old[0]);
  CloseTcp(fresh);
}

TEST(DataChannelTest, StopNowWithManySessionsConnectedDoesNotDeadlock) {
  CLogCapture log;
  CRunningServer server;
  ASSERT_TRUE(server.Started());
  auto clients = ConnectClients(server.Server(), 6);
  CUdpProbe probe;
  std::optional<std::string> reply;
  // The stop goes as a UDP control request; the probe waits at most 9 s for the reply, and
  // RunWithin fails the test if the whole exchange passes 10 s.
  RunWithin("STOP DATA CHANNEL NOW with six sessions", 10000,
            [&] { reply = probe.Ask("STOP DATA CHANNEL NOW", 9000); });
  // The expected reply is the magic prefix, the text, then one NUL byte.
  EXPECT_EQ(reply, kMagic + "Data Channel stopped" + std::string(1, '\0'));
  for (auto c : clients) {
    // This stop also closes every session's socket, so each client sees its peer close and the
    // session list is emptied to 0.
    EXPECT_TRUE(WaitForPeerClose(c));
    CloseTcp(c);
  }
  EXPECT_EQ(server.Server().DataChannel().SessionCount(), 0u);
  EXPECT_TRUE(log.Contains("VORN: Terminating data channel server thread.\n"));
}

TEST(DataChannelTest, ServiceStopWithSessionsConnectedDoesNotDeadlock) {
  CRunningServer server;
  ASSERT_TRUE(server.Started());
  auto clients = ConnectClients(server.Server(), 6);
  server.StopAndDelete();  // bounded: a hang ends the program with a message
  // Stopping the whole service must close every session's connection too.
  for (auto c : clients) {
    EXPECT_TRUE(WaitForPeerClose(c));
    CloseTcp(c);
  }
}

// Sessions come and go while other threads hold the server lock (logging,
// configuration) and ask for or close the sessions: no combination may wait
// for ever.
TEST(DataChannelTest, SessionQueriesAndServerLockUnderChurnDoNotDeadlock) {
  CRunningServer server;
  ASSERT_TRUE(server.Started());
  CInstallServer& s = server.Server();
  // Logging and GetDeviceGroup run nonstop, HasRunningSessions is polled every millisecond, and
  // CloseSessions runs up to five times 60 ms apart while 30 clients connect and close; a hang
  // fails after 20 s.
  RunWithin("session churn against the server lock", 20000, [&] {
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
      while (!done) s.Log("busy %d", 1);
    });
    workers.emplace_back([&] {
      while (!done) s.GetDeviceGroup();
    });
    workers.emplace_back([&] {
      while (!done) {
        s.HasRunningSessions();
        platform::SleepMs(1);
      }
    });
    workers.emplace_back([&] {
      // The loop also checks done, so once the connect rounds end this worker stops after its
      // current sleep and close.
      for (int i = 0; i < 5 && !done; ++i) {
        platform::SleepMs(60);
        s.CloseSessions();
      }
    });
    for (int round = 0; round < 30; ++round) {
      platform::SocketHandle c = ConnectTcp();
      // Every third client waits 2 ms before closing, so some sessions start running before their
      // peer leaves and others end at once.
      if (round % 3 == 0) platform::SleepMs(2);
      CloseTcp(c);
    }
    // done is atomic, so each worker sees it and leaves its loop, and the joins end.
    done = true;
    for (auto& w : workers) w.join();
  });
}

}  // namespace
