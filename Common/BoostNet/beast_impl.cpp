// The compiled part of Beast (see asio_impl.cpp).
#include <boost/beast/src.hpp>
