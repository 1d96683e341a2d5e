// Feeds arbitrary datagrams to the STUN Binding Success Response parser.
// The first byte picks the expected transaction ID: the datagram's own
// (bytes 8-19), so that the attribute walk is reached, or one that differs.
// A parsed address must be a well-formed IPv4 or IPv6 text, and a message
// that parses must still parse with any bytes appended past its length.
// links: fuzz_Quarn
#include <cstdint>
#include <cstdlib>

#include <boost/asio/ip/address.hpp>

#include "Quarn/connectivity/QuarnSTUNMessage.hpp"

using platform::foundation::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  Bytes datagram(data + 1, data + size);
  Bytes transaction(12, mode);
  if ((mode & 1) == 0 && datagram.size() >= 20) transaction.assign(datagram.begin() + 8, datagram.begin() + 20);
  auto mapped = quarn::quarnSTUNParseBindingResponse(datagram, transaction);
  if (!mapped) return 0;
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(mapped->address, error);
  if (error || address.to_string() != mapped->address) std::abort();
  datagram.insert(datagram.end(), {0x00, 0x20, 0xff, 0xff});
  if (quarn::quarnSTUNParseBindingResponse(datagram, transaction) != mapped) std::abort();
  return 0;
}
