/*
 * Tests the client socket against scripted loopback servers and a scripted socket layer. The cases
 * cover defaults before connecting, time-outs from a silent peer and from a closing peer, failed
 * connects, clearing pending input, and handing the handle over. Failures arrive as
 * Fernway::CSocketError, and CodeOf reduces them to one comparable code.
 */
#include "client/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/error.h"
#include "tests/support/running_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/scripted_socket_api.h"

namespace {

using vorn_test::CScriptedServer;
using Clock = std::chrono::steady_clock;

// Runs the call and returns the code of the CSocketError it throws, or 0 if it returns normally;
// any other exception escapes and fails the test.
int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Fernway::CSocketError& error) {
    return error.Code();
  }
  return 0;
}

// Whole milliseconds on the steady clock, truncated by duration_cast, so wall-clock changes cannot
// move the timing bounds.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ClientSocket, DefaultsBeforeConnect) {
  CSocket socket;
  EXPECT_EQ(socket.GetAddress(), "127.0.0.1:4000");
  EXPECT_STREQ(socket.GetName(), "MKSOCKET");
  EXPECT_EQ(socket.GetTimeout(), 2000u);
  EXPECT_FALSE(socket.IsOpen());
  socket.SetTimeout(700);  // closed: only stored
  EXPECT_EQ(socket.GetTimeout(), 700u);
}

TEST(ClientSocket, SilentServerTimesOutWithTheTimeoutFlag) {
  CScriptedServer server([](const std::string&) { return std::nullopt; });
  CSocket socket;
  // With 300 ms the read must last at least 250 ms, allowing slack, yet end well before the 2000
  // ms default, which proves the set value was used.
  socket.SetTimeout(300);
  socket.Connect("127.0.0.1", server.Port());
  const auto start = Clock::now();
  try {
    socket.Query("*IDN?\n");
    FAIL() << "no time-out";
  } catch (const Fernway::CSocketError& error) {
    EXPECT_EQ(error.Code(), 10060);
    EXPECT_TRUE(error.IsTimeout());
    EXPECT_FALSE(error.IsPeerClosed());
  }
  EXPECT_GE(MillisecondsSince(start), 250);
  EXPECT_LT(MillisecondsSince(start), 2000);
}

TEST(ClientSocket, PeerThatClosesEndsTheReadAtOnceAsTimeOut) {
  CScriptedServer server([](const std::string&) { return std::nullopt; });
  CSocket socket;
  // A 5000 ms time-out gives the 2000 ms bound below its meaning: the read must end because the
  // peer closed, not because time ran out.
  socket.SetTimeout(5000);
  socket.Connect("127.0.0.1", server.Port());
  socket.SendText("x\n");
  // Waits until the server has taken the message, so the connection is accepted before the server
  // drops it.
  ASSERT_TRUE(vorn_test::WaitUntil([&] { return server.Messages().size() == 1; }));
  server.Disconnect();
  const auto start = Clock::now();
  char buffer[16];
  try {
    socket.Read(buffer, sizeof buffer);
    ADD_FAILURE() << "the read did not fail";
  } catch (const Fernway::CSocketError& error) {
    EXPECT_EQ(error.Code(), 10060);
    EXPECT_TRUE(error.IsTimeout());
    // Told apart from a server that is only silent.
    EXPECT_TRUE(error.IsPeerClosed());
  }
  EXPECT_LT(MillisecondsSince(start), 2000);
}

TEST(ClientSocket, RefusedConnectionFailsWithTheRefusalAndLeavesItClosed) {
  std::uint16_t freePort = 0;
  {
    // The probe's port is free once the probe is destroyed at the end of this block, so connecting
    // to it afterwards is refused.
    CScriptedServer probe([](const std::string&) { return std::nullopt; });
    freePort = probe.Port();
  }
  CSocket socket;
  EXPECT_EQ(CodeOf([&] { socket.Connect("127.0.0.1", freePort); }), 10061);
  EXPECT_FALSE(socket.IsOpen());
}

TEST(ClientSocket, ConnectWhileConnectedIsRefused) {
  CScriptedServer server([](const std::string&) { return std::nullopt; });
  CSocket socket;
  socket.Connect("127.0.0.1", server.Port());
  // The second Connect throws, and the address and peer port still name the first connection.
  EXPECT_EQ(CodeOf([&] { socket.Connect("127.0.0.1", server.Port()); }), 10037);
  EXPECT_EQ(socket.GetAddress(), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(socket.GetPeerAddress().port, server.Port());
}

TEST(ClientSocket, UnknownHostNameFailsWithTheLookupError) {
  CSocket socket;
  const int code = CodeOf([&] { socket.Connect("no-such-host.invalid", 13217); });
  EXPECT_TRUE(code == 11001 || code == 11002) << code;
}

TEST(ClientSocket, ClearSendsTheDeviceClearAndDropsPendingInput) {
  CScriptedServer server([](const std::string& message) -> std::optional<std::string> {
    if (message == "burst") return std::string(1000, 'z') + "\n";
    if (message == "*IDN?") return std::string("fresh\n");
    return std::nullopt;
  });
  CSocket socket;
  socket.Connect("127.0.0.1", server.Port());
  socket.SendText("burst\n");
  vorn_test::WaitUntil([&] { return server.Messages().size() == 1; });
  // Gives the 1000-byte answer time to arrive, so Clear has unread input to drop.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  socket.Clear();
  EXPECT_EQ(socket.Query("*IDN?\n"), "fresh\n");
  // Clear sent its own message between the two commands, and the answer read after it belongs to
  // the query, not to leftover burst bytes.
  EXPECT_EQ(server.Messages(), (std::vector<std::string>{"burst", "*CLS", "*IDN?"}));
}

// A peer that keeps sending while it is cleared must not hold the drain:
// past 1 MiB of unasked input the clear gives up with an error.
TEST(ClientSocket, ClearGivesUpOnAPeerThatNeverStopsSending) {
  struct CFloodingPeer : vorn_test::CScriptedSocketApi {
    int ResolveHost(const std::string&, std::uint32_t& address) override {
      address = 0x7F000001;
      return 0;
    }
    int ConnectWithin(platform::SocketHandle, const platform::Endpoint&, std::uint32_t) override {
      return 0;
    }
    int ShutdownSend(platform::SocketHandle) override { return 0; }
    int SetSendTimeout(platform::SocketHandle, std::uint32_t) override { return 0; }
  } peer;
  // 8 MiB is fed in 4096-byte pieces; more than 6 MiB staying unread shows the drain stopped early
  // instead of emptying the peer.
  peer.Feed(std::string(8 * 1024 * 1024, 'z'), {4096});
  CSocket socket(peer);
  socket.Connect("127.0.0.1", 13217);
  EXPECT_THROW(socket.Clear(), Fernway::CError);
  EXPECT_GT(peer.PendingBytes(), 6u * 1024 * 1024);
}

TEST(ClientSocket, ClearOnAClosedSocketThrows) {
  CSocket socket;
  EXPECT_NE(CodeOf([&] { socket.Clear(); }), 0);
}

TEST(ClientSocket, DetachHandsTheOpenHandleOver) {
  CScriptedServer server([](const std::string&) { return std::string("ok\n"); });
  CSocket socket;
  socket.Connect("127.0.0.1", server.Port());
  // After Detach the socket no longer owns the handle: the test sends on it, receives the 3-byte
  // answer and closes it itself.
  const platform::SocketHandle handle = socket.Detach();
  EXPECT_FALSE(socket.IsOpen());
  ASSERT_NE(handle, platform::kInvalidSocket);
  EXPECT_EQ(platform::Sockets().Send(handle, "a\n", 2), 2);
  char buffer[8];
  EXPECT_EQ(platform::Sockets().Recv(handle, buffer, sizeof buffer), 3);
  platform::Sockets().Close(handle);
}

}  // namespace
