// The definitions Asio and Beast keep out of their headers when built in separate compilation.
#include <utility>  // before Asio: its awaitable.hpp of Boost 1.74 uses std::exchange unincluded

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
