/*
 * Exercises a UDP socket over loopback, with sockets that send to each other or to themselves and
 * a handler that records what arrives. Nothing is delivered until a test polls: raiseEvent() or
 * deliverWaiting() reads the waiting datagrams and calls the handler from within that call. A
 * socket has to be bound before it can send or receive, and the tests bind to port 0 and ask
 * localPort() for the result. Several tests also search the captured log, to show that an empty
 * queue is not treated as an error.
 */
#include "kovUDPSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LogCapture.h"
#include "kovAddress.h"

namespace {

struct Datagram {
  std::string from;
  std::string bytes;
};

struct Recorder : kovUDPSocket::EventHandler {
  std::vector<Datagram> datagrams;
  std::vector<std::string> errors;
  std::function<void(kovUDPSocket*)> onDatagram;

  void datagramReceived(kovUDPSocket* socket, const kovAddress& from, const char* data,
                        int length) override {
    // Copied by length, so an empty datagram still makes an entry and zero bytes survive.
    datagrams.push_back({from.toString(), std::string(data, length)});
    // Runs after the datagram is stored, so one whose hook closes the socket is still counted.
    if (onDatagram) onDatagram(socket);
  }
  void socketError(kovUDPSocket*, int code, const char* message) override {
    errors.push_back(std::to_string(code) + " " + message);
  }
};

// Polls until `count` datagrams arrived, at most 2000 rounds of 1 ms.
bool awaitDatagrams(kovUDPSocket& socket, Recorder& recorder, size_t count) {
  // One poll can deliver several datagrams, so the count may be overshot; the exact comparison at
  // the end then makes the result false.
  for (int i = 0; i < 2000 && recorder.datagrams.size() < count; ++i) {
    socket.raiseEvent();
    if (recorder.datagrams.size() < count) usleep(1000);
  }
  return recorder.datagrams.size() == count;
}

class kovUDPSocketTest : public LogCaptureTest {};

}  // namespace

TEST_F(kovUDPSocketTest, OnePollDeliversEveryWaitingDatagramInOrder) {
  Recorder receiverEvents;
  Recorder senderEvents;
  kovUDPSocket receiver(&receiverEvents);
  kovUDPSocket sender(&senderEvents);
  ASSERT_EQ(receiver.bind(0), 0);
  // The sender is bound too: an unbound socket refuses to send, and its port is needed to check
  // where the datagrams came from.
  ASSERT_EQ(sender.bind(0), 0);
  EXPECT_EQ(receiver.getState(), kovUDPSocket::BOUND);
  unsigned short port = receiver.localPort();
  ASSERT_NE(port, 0);

  // The empty payload is a datagram in its own right. Sending it returns 0, its size, and reading
  // it must not be taken for the end of the queue, or "$SR three|" would be left behind.
  const std::string payloads[] = {"$SR one|", "", "$SR three|"};
  for (const std::string& p : payloads)
    EXPECT_EQ(sender.sendTo("127.0.0.1", port, p.data(), static_cast<int>(p.size())),
              static_cast<int>(p.size()));
  // Loopback delivers within sendto, so all three wait for the next poll.
  receiver.raiseEvent();
  ASSERT_EQ(receiverEvents.datagrams.size(), 3u);
  std::string from = "127.0.0.1:" + std::to_string(sender.localPort());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(receiverEvents.datagrams[i].from, from);
    EXPECT_EQ(receiverEvents.datagrams[i].bytes, payloads[i]);
  }
  // With nothing waiting, a poll adds no datagram and no error.
  receiver.raiseEvent();
  EXPECT_EQ(receiverEvents.datagrams.size(), 3u);
  EXPECT_TRUE(receiverEvents.errors.empty());
  EXPECT_EQ(log().find("Errno ="), std::string::npos);  // would-block is not logged
}

TEST_F(kovUDPSocketTest, SendsToAnAddressAndCutsLongDatagrams) {
  Recorder events;
  kovUDPSocket socket(&events);
  ASSERT_EQ(socket.bind(0), 0);
  kovAddress self(("127.0.0.1:" + std::to_string(socket.localPort())).c_str(), 0);
  // The 500 bytes over the buffer size are dropped, not delivered as a second datagram, so entry 1
  // below is "ping". sendTo still returns the full size, as the cut happens on receiving.
  std::string big(kovUDPSocket::datagramBufferSize + 500, 'x');
  EXPECT_EQ(socket.sendTo(self, big.data(), static_cast<int>(big.size())),
            static_cast<int>(big.size()));
  EXPECT_EQ(socket.sendTo("localhost", self.port(), "ping", 4), 4);
  ASSERT_TRUE(awaitDatagrams(socket, events, 2));
  EXPECT_EQ(events.datagrams[0].bytes.size(),
            static_cast<size_t>(kovUDPSocket::datagramBufferSize));
  EXPECT_EQ(events.datagrams[1].bytes, "ping");
}

TEST_F(kovUDPSocketTest, RefusesToSendWhenItCannot) {
  Recorder events;
  kovUDPSocket socket(&events);
  EXPECT_EQ(socket.sendTo("127.0.0.1", 9, "x", 1), -1);  // unbound
  socket.raiseEvent();                                   // polling unbound does nothing
  EXPECT_TRUE(events.datagrams.empty());
  ASSERT_EQ(socket.bind(0), 0);
  EXPECT_EQ(socket.sendTo(nullptr, 9, "x", 1), -1);
  EXPECT_EQ(socket.sendTo("127.0.0.1", 9, nullptr, 1), -1);
  // Called to drop what was logged so far, so that the exact comparison below sees only the two
  // failed look-ups.
  log();
  EXPECT_EQ(socket.sendTo("nosuchhost.invalid", 9, "x", 1), -1);
  // A leading digit must not make the name pass for a numeric address; it fails in the same way as
  // the other. Names under .invalid are reserved and do not resolve.
  EXPECT_EQ(socket.sendTo("1nosuchhost.invalid", 9, "x", 1), -1);
  EXPECT_EQ(log(), "kovUDPSocket: Could not resolve host\nkovUDPSocket: Could not resolve host\n");
  socket.close();
  EXPECT_EQ(socket.getState(), kovUDPSocket::UNBOUND);
  EXPECT_EQ(socket.descriptor(), -1);
  EXPECT_EQ(socket.localPort(), 0);
  EXPECT_EQ(socket.sendTo("127.0.0.1", 9, "x", 1), -1);
  // Refused sends show only in the return value and the log, not as socketError events.
  EXPECT_TRUE(events.errors.empty());
}

TEST_F(kovUDPSocketTest, BindingAHeldPortFailsAndRebindingReleasesTheOld) {
  Recorder events;
  kovUDPSocket holder(&events);
  ASSERT_EQ(holder.bind(0), 0);
  unsigned short held = holder.localPort();

  kovUDPSocket other(&events);
  EXPECT_EQ(other.bind(held), EADDRINUSE);
  // The two reports differ: bind() returns the errno value, while the handler gets code 2 with a
  // message. Comparing the whole list also shows that the error is reported once.
  EXPECT_EQ(events.errors, std::vector<std::string>{"2 Could not bind the UDP socket"});
  EXPECT_EQ(other.getState(), kovUDPSocket::UNBOUND);

  // Moving the holder elsewhere frees its old port for the other socket.
  ASSERT_EQ(holder.bind(0), 0);
  EXPECT_NE(holder.localPort(), held);
  EXPECT_EQ(other.bind(held), 0);
  EXPECT_EQ(other.getState(), kovUDPSocket::BOUND);
  EXPECT_EQ(other.localPort(), held);
}

// A bounded poll leaves the rest waiting, in order, for the next one.
TEST_F(kovUDPSocketTest, ABoundedPollDeliversAtMostItsCount) {
  Recorder events;
  kovUDPSocket socket(&events);
  ASSERT_EQ(socket.bind(0), 0);
  unsigned short port = socket.localPort();
  for (const char* text : {"a", "b", "c"}) ASSERT_EQ(socket.sendTo("127.0.0.1", port, text, 1), 1);
  // The result is the number delivered, so three waiting datagrams come out as 2, 1 and 0, and a
  // result below the limit means the queue is empty.
  EXPECT_EQ(socket.deliverWaiting(2), 2);
  ASSERT_EQ(events.datagrams.size(), 2u);
  EXPECT_EQ(socket.deliverWaiting(2), 1);
  EXPECT_EQ(socket.deliverWaiting(2), 0);
  ASSERT_EQ(events.datagrams.size(), 3u);
  EXPECT_EQ(events.datagrams[1].bytes, "b");
  EXPECT_EQ(events.datagrams[2].bytes, "c");
  EXPECT_EQ(log().find("Errno ="), std::string::npos);
}

TEST_F(kovUDPSocketTest, AHandlerThatClosesEndsTheDrain) {
  Recorder events;
  kovUDPSocket socket(&events);
  ASSERT_EQ(socket.bind(0), 0);
  unsigned short port = socket.localPort();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(socket.sendTo("127.0.0.1", port, "abc", 3), 3);
  // Closing from inside the callback is allowed. The drain has to notice it before the next read:
  // one of three datagrams is recorded, and no failed read on a closed descriptor is logged.
  events.onDatagram = [](kovUDPSocket* s) { s->close(); };
  socket.raiseEvent();
  EXPECT_EQ(events.datagrams.size(), 1u);
  EXPECT_EQ(socket.getState(), kovUDPSocket::UNBOUND);
  EXPECT_EQ(log().find("Errno ="), std::string::npos);
}

using kovUDPSocketDeathTest = testing::Test;

TEST(kovUDPSocketDeathTest, MisuseIsAnAssertion) {
  // The block runs in a child process, and only its standard error is matched. dup2 sends standard
  // output there as well, so the assertion's text is found whichever stream it is printed to.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        kovUDPSocket socket(nullptr);
      },
      "Assertion failed: eh != NULL");
  // close() requires a bound socket; one that was not bound has descriptor -1.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Recorder events;
        kovUDPSocket socket(&events);
        socket.close();
      },
      "Assertion failed: socketFD != -1");
}
