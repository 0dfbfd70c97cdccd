/*
 * Restarts io.run after every escaped exception, logging it, and returns only when run returns
 * normally.
 */
#include "iorunner.h"

#include "log/logger.h"

#include <exception>

void RunIoService(boost::asio::io_service& io, ILog* log, const std::string& prefix)
{
    for (;;)
    {
        try
        {
            io.run();
            return;
        }
        catch (const std::exception& e)
        {
            log->Error(prefix + e.what());
        }
        catch (...)
        {
            log->Error(prefix + "unknown exception");
        }
    }
}
