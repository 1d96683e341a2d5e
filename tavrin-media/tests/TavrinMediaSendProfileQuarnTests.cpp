#include <gtest/gtest.h>

#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "tavrin-media/TavrinMediaSendProfile.hpp"

namespace {

using namespace tavrin::media;

// The media send profiles convert to the session's queued-send profiles by
// position: each must name the same profile as the session's at its position.
TEST(TavrinMediaSendProfileQuarnTest, EachProfileMatchesTheSessionsAtTheSamePosition) {
  const auto media = allCases<TavrinMediaSendProfile>();
  const auto& session = quarn::allQueuedUnreliableSendProfiles();
  ASSERT_EQ(media.size(), session.size());
  for (std::size_t i = 0; i < media.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(position(media[i]), quarn::index(session[i]));
    EXPECT_EQ(rawValue(media[i]), quarn::rawValue(session[i]));
  }
}

}  // namespace
