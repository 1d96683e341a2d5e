#include <gtest/gtest.h>

#include "Quarn/reliable/QuarnNetworkPathClassifier.hpp"

// Rows name only the facts that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using quarn::QuarnNetworkPathClassifier;
using quarn::QuarnNetworkPathKind;
using Names = std::vector<std::string>;
using Text = std::optional<std::string>;

struct Facts {
  Names names;
  bool wifi = false, wired = false, cellular = false, loopback = false, other = false;
  Text local, remote;
};

quarn::QuarnNetworkPathSnapshot classify(const Facts& f, const std::string& status = "satisfied") {
  return QuarnNetworkPathClassifier::classify(f.names, f.wifi, f.wired, f.cellular, f.loopback, f.other, status, false,
                                              false, true, true, f.local, f.remote);
}

TEST(QuarnNetworkPathClassifier, RulesInOrder) {
  struct Row {
    const char* name;
    Facts facts;
    QuarnNetworkPathKind kind;
  };
  const Row rows[] = {
      {"nothing", {}, QuarnNetworkPathKind::unknown},
      {"awdl zone beats wifi and utun", {{"utun3"}, true, false, false, false, false, {}, "fe80::1%awdl0"},
       QuarnNetworkPathKind::awdl},
      {"bridge zone beats cellular", {{}, false, false, true, false, false, "fe80::2%25bridge100", {}},
       QuarnNetworkPathKind::wired},
      {"en0 zone gives no hint", {{}, false, false, true, false, false, "fe80::2%25en0", {}},
       QuarnNetworkPathKind::cellular},
      {"anpi zone", {{}, false, false, false, false, false, "x%25anpi1", {}}, QuarnNetworkPathKind::awdl},
      {"llw zone", {{}, false, false, false, false, false, {}, "x%llw0"}, QuarnNetworkPathKind::awdl},
      {"bare awdl zone", {{}, false, false, false, false, false, {}, "x%awdl"}, QuarnNetworkPathKind::awdl},
      {"padded text still hints", {{}, false, false, false, false, false, "  fe80::1%AWDL0 \n", {}},
       QuarnNetworkPathKind::awdl},
      {"utun beats wifi", {{"en0", "utun2"}, true}, QuarnNetworkPathKind::overlay},
      {"wifi beats an awdl interface", {{"awdl0", "en0"}, true}, QuarnNetworkPathKind::wifi},
      {"awdl interface beats cellular", {{"awdl0", "en0"}, false, false, true}, QuarnNetworkPathKind::awdl},
      {"wired", {{"en1"}, false, true}, QuarnNetworkPathKind::wired},
      {"bridge after cellular", {{"bridge0"}, false, false, true}, QuarnNetworkPathKind::cellular},
      {"bridge alone", {{"bridge0"}}, QuarnNetworkPathKind::wired},
      {"bridge before other", {{"bridge0"}, false, false, false, false, true}, QuarnNetworkPathKind::wired},
      {"loopback", {{"lo0"}, false, false, false, true}, QuarnNetworkPathKind::loopback},
      {"other", {{"x"}, false, false, false, false, true}, QuarnNetworkPathKind::other},
      {"upper-case tunnel", {{"Utun1", "EN0"}}, QuarnNetworkPathKind::overlay},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(classify(row.facts).kind, row.kind);
  }
}

TEST(QuarnNetworkPathClassifier, SnapshotAndSignature) {
  auto empty = classify({});
  EXPECT_EQ(empty.signature,
            "status=satisfied|kind=unknown|if=|exp=false|con=false|v4=true|v6=true|local=-|remote=-");
  auto none = QuarnNetworkPathClassifier::classify(Names{}, false, false, false, false, false, "satisfied", false, false,
                                                   false, false, std::nullopt, std::nullopt);
  EXPECT_EQ(none.signature, "status=satisfied|kind=unknown|if=|exp=false|con=false|v4=false|v6=false|local=-|remote=-");
  auto overlay = classify({{"utun4", "en0"}, true});
  EXPECT_EQ(overlay.signature,
            "status=satisfied|kind=overlay|if=en0,utun4|exp=false|con=false|v4=true|v6=true|local=-|remote=-");
  auto mixed = classify({{"Utun1", "EN0"}, false, false, false, false, false, " fe80::1%awdl0 ", "10.0.0.1:5"});
  EXPECT_EQ(mixed.interfaceNames, (Names{"en0", "utun1"}));
  EXPECT_EQ(mixed.localEndpointDescription, " fe80::1%awdl0 ");
  EXPECT_TRUE(mixed.signature.ends_with("|local= fe80::1%awdl0 |remote=10.0.0.1:5"));
  for (const char* status : {"unsatisfied", "requiresConnection", "Satisfied", ""}) {
    SCOPED_TRACE(status);
    EXPECT_FALSE(classify({}, status).isReady());
  }
  EXPECT_TRUE(empty.isReady());
  for (auto kind : {QuarnNetworkPathKind::awdl, QuarnNetworkPathKind::overlay, QuarnNetworkPathKind::unknown}) {
    EXPECT_EQ(quarn::networkPathKindFromRawValue(quarn::rawValue(kind)), kind);
  }
  EXPECT_FALSE(quarn::networkPathKindFromRawValue("WiFi"));
}

TEST(QuarnNetworkPathClassifier, SessionSnapshotEndpoints) {
  using quarn::networking::QuarnNetworkEndpoint;
  using quarn::networking::QuarnNetworkHost;
  quarn::QuarnSessionNetworkPathSnapshot session(
      quarn::QuarnSessionNetworkPathStatus::requiresConnection, {"en0"}, true, false, true, false, false, true, false,
      false, false, QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("fe80::1%bridge100"), 7000),
      QuarnNetworkEndpoint::makeService("Mac", "_q._udp", "local.", "awdl0"));
  auto snapshot = QuarnNetworkPathClassifier::classify(session);
  EXPECT_EQ(snapshot.kind, QuarnNetworkPathKind::wired);  // the bridge zone of the local end
  EXPECT_EQ(snapshot.status, "requiresConnection");
  EXPECT_EQ(snapshot.localEndpointDescription, "[fe80::1%bridge100]:7000");
  EXPECT_FALSE(snapshot.remoteEndpointDescription);
  EXPECT_TRUE(snapshot.signature.ends_with("|remote=-"));
  EXPECT_TRUE(snapshot.usesWired);
  EXPECT_TRUE(snapshot.isExpensive);
}

}  // namespace
