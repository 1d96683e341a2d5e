// The compiled parts of Beast and of Asio's SSL layer, built once here; the
// layer's sources are compiled with BOOST_BEAST_SEPARATE_COMPILATION and
// (through platform_concurrency) BOOST_ASIO_SEPARATE_COMPILATION.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
