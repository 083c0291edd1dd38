// The configuration load's connection to etcd over this client.
#pragma once

namespace etcd {

// Installs the connection factory of the configuration load (config::SetEtcdConnFactory);
// call before the configuration loads.
void InstallConfigConnection();

}  // namespace etcd
