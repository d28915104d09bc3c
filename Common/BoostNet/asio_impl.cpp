// The compiled part of Asio, once for every program that uses it. Whatever
// includes Asio's and Beast's headers is compiled with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION (the
// usage requirements of boost_net_impl) and links this library instead of
// compiling the same code in each of its own translation units. Asio, its
// TLS and Beast lie in three units, so that none is long to compile.
#include <boost/asio/impl/src.hpp>
