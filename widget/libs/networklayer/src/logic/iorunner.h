#pragma once

#include <boost/asio/io_service.hpp>

#include <string>

class ILog;

// Runs io on the calling thread until it runs out of work or is stopped. A handler that throws is logged
// as prefix + the exception's text and the service goes on: one failed handler must not end a thread that
// every other handler of the service depends on.
void RunIoService(boost::asio::io_service& io, ILog* log, const std::string& prefix);
