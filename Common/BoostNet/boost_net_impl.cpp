// The compiled part of Asio, its TLS and Beast, once for every program that
// uses them. Whatever includes their headers is compiled with
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION (the
// usage requirements of boost_net_impl) and links this instead of compiling
// the same code in each of its own translation units.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
