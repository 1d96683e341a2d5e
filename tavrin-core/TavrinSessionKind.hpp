// The kind of a remote session: the product's own protocol, VNC or RDP.
// A plain value without raw values or a coded form.
#pragma once

namespace tavrin {

enum class TavrinSessionKind { tavrin, vnc, rdp };

}  // namespace tavrin
