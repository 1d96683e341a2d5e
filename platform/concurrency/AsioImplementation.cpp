// Asio's compiled part, built once here for the whole project: every user of
// this layer is compiled with BOOST_ASIO_SEPARATE_COMPILATION, so its sources
// see only declarations and templates, not Asio's inline implementation.
#include <boost/asio/impl/src.hpp>
