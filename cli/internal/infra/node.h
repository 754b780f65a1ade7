// The `node` command: the hub of what location admins do with nodes. Its own
// subcommands hand out what lets nodes join (join tokens and codes), reveal a
// node's GRUB password and data-recovery passphrase (also offline, from the
// location key's recovery copy), and drain and undrain nodes.
#pragma once

#include "cli/internal/core/services.h"

namespace vost::cli {

// The `node` group with every subcommand this build has, in the hub's order.
CommandPtr nodeCmd(globals& g);
// The same with the other groups' subcommands that s holds.
CommandPtr nodeCmd(globals& g, const Services& s);

CommandPtr nodeDataRecoveryCmd(globals& g);
CommandPtr nodeDrainCmd(globals& g);
CommandPtr nodeUndrainCmd(globals& g);

}  // namespace vost::cli
