#include <gtest/gtest.h>

#include "platform/network/NetworkError.hpp"
#include "platform/network/UdpSocket.hpp"
#include "platform/network/tests/NetworkTestSupport.hpp"

namespace {

using namespace platform::network;
using platform::foundation::Bytes;

TEST(UdpSocket, SendsDatagramsToALoopbackReceiver) {
  auto received = test_support::runAwaitable([]() -> boost::asio::awaitable<UdpDatagram> {
    UdpSocketOptions loopback;
    loopback.bindAddress = std::string("127.0.0.1");
    auto receiver = co_await UdpSocket::open(loopback);
    loopback.broadcast = true;
    auto sender = co_await UdpSocket::open(loopback);
    Bytes payload = {9, 8, 7};
    co_await sender->sendTo(payload, std::string("127.0.0.1"), receiver->localPort());
    auto datagram = co_await receiver->receive();
    datagram.senderPort = datagram.senderPort == sender->localPort() ? 1 : 0;
    sender->close();
    receiver->close();
    co_return datagram;
  }());
  EXPECT_EQ(received.data, (Bytes{9, 8, 7}));
  EXPECT_EQ(received.senderAddress, "127.0.0.1");
  EXPECT_EQ(received.senderPort, 1) << "the sender's own port";
}

TEST(UdpSocket, RefusesBadAddresses) {
  EXPECT_THROW(test_support::runAwaitable(UdpSocket::open({.bindAddress = "not-an-address"})), NetworkError);
  EXPECT_THROW(test_support::runAwaitable([]() -> boost::asio::awaitable<void> {
                 UdpSocketOptions loopback;
                 loopback.bindAddress = std::string("127.0.0.1");
                 auto s = co_await UdpSocket::open(loopback);
                 Bytes payload(1, 1);
                 co_await s->sendTo(payload, std::string("300.1.1.1"), 9);
               }()),
               NetworkError);
}

}  // namespace
