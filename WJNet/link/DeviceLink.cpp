/*
 * Builds a connection's device link, choosing the message or inner implementation from the flag.
 */
#include "link/DeviceLink.h"

#include "link/InnerLink.h"
#include "link/MessageLink.h"

namespace wj {
namespace link {

std::shared_ptr<DeviceLink> make_device_link(DevConnection& connection, bool message)
{
    if (message)
        return std::make_shared<MessageLink>(connection);
    // Any login that is not a message login takes the inner path.
    return std::make_shared<InnerLink>(connection);
}

}  // namespace link
}  // namespace wj
