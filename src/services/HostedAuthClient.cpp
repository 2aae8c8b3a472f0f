/*
 * Keeps the one installed client in a function-local static; shared() lends a plain pointer
 * without passing on ownership.
 */
#include "services/HostedAuthClient.h"

namespace {
std::shared_ptr<HostedAuthClient>& installed()
{
    static std::shared_ptr<HostedAuthClient> client;
    return client;
}
}  // namespace

HostedAuthClient* HostedAuthClient::shared() { return installed().get(); }

void HostedAuthClient::install(std::shared_ptr<HostedAuthClient> client) { installed() = std::move(client); }
