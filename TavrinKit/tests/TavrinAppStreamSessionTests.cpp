// The app stream session's slot floor and its reservation facts at fixed instants.
#include <gtest/gtest.h>

#include "TavrinKit/model/TavrinAppStreamSession.hpp"

namespace {

using namespace tavrin::kit;
using platform::foundation::Date;

TavrinAppStreamSession session(std::int64_t slots, AppStreamState state) {
  return TavrinAppStreamSession({.id = platform::foundation::UUID::random(),
                                 .bundleIdentifier = "com.example.app",
                                 .appName = "App",
                                 .clientID = platform::foundation::UUID::random(),
                                 .requestedDisplayResolution = {1920, 1080},
                                 .maxVisibleSlots = slots,
                                 .state = state,
                                 .startTime = Date::fromTimeIntervalSince1970(1000)});
}

TEST(TavrinAppStreamSessionTest, SlotsAndReservation) {
  EXPECT_EQ(session(0, AppStreamState::starting()).maxVisibleSlots, 1);
  EXPECT_EQ(session(-5, AppStreamState::starting()).maxVisibleSlots, 1);
  EXPECT_EQ(session(1, AppStreamState::starting()).maxVisibleSlots, 1);
  EXPECT_EQ(session(3, AppStreamState::starting()).maxVisibleSlots, 3);
  auto s = session(2, AppStreamState::starting());
  s.maxVisibleSlots = 0;
  EXPECT_EQ(s.maxVisibleSlots, 0);

  const Date expiry = Date::fromTimeIntervalSince1970(5000);
  auto reserved = session(1, AppStreamState::disconnected(expiry));
  EXPECT_TRUE(reserved.isReserved());
  EXPECT_TRUE(reserved.reservationExpired(expiry.addingTimeInterval(1)));
  EXPECT_FALSE(reserved.reservationExpired(expiry));
  EXPECT_FALSE(reserved.reservationExpired(expiry.addingTimeInterval(-1)));
  EXPECT_TRUE(reserved.reservationExpired());  // 5000 s after 1970 is long past

  auto streaming = session(1, AppStreamState::streaming());
  EXPECT_FALSE(streaming.isReserved());
  EXPECT_FALSE(streaming.reservationExpired(expiry.addingTimeInterval(1)));
  EXPECT_NE(AppStreamState::disconnected(expiry), AppStreamState::disconnected(expiry.addingTimeInterval(1)));
  EXPECT_EQ(AppStreamState::disconnected(expiry), AppStreamState::disconnected(expiry));
}

}  // namespace
