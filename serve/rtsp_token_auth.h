// The access token of an RTSP server bound off loopback, as the viewer's HTTP API asks for
// it: a client gives it as the password of the address (rtsp://lep3:TOKEN@HOST:PORT/lep3,
// any user name), which every player and recorder sends when asked with Basic
// authentication. Without it a client is asked again (401) and gets no media.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <string>

namespace lep3tool::serve {

// The role the media factories let in; the authenticator gives it to a client with the
// token.
inline constexpr const char *kRtspViewerRole = "viewer";

// A new authenticator for the token (the caller owns the reference).
GstRTSPAuth *make_rtsp_token_auth(const std::string &token);

} // namespace lep3tool::serve
