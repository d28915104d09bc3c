// The compiled part of Asio's TLS (see asio_impl.cpp).
#include <boost/asio/ssl/impl/src.hpp>
