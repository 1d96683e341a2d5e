#include <gtest/gtest.h>

#include "tavrin-input/TavrinContinuousInputBatch.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"

using namespace tavrin::input;
using Batch = TavrinContinuousInputBatch;
using Kind = Batch::Kind;
using Sample = Batch::Sample;
using Case = TavrinInputEvent::Case;
using P = TavrinScrollPhase;
using BP = TavrinPointerSampleBatchPhase;

namespace {

TavrinStylusEvent pen() { return TavrinStylusEvent{1, 2, 0.5, 0.5, std::nullopt, std::nullopt, false}; }

TavrinMouseEvent mouse(double t) {
  return TavrinMouseEvent{TavrinMouseButton::middle, {1, 2}, 3, TavrinModifierFlags(0x4), 0.5, pen(), t};
}

TavrinPointerSampleBatch pointerBatch(BP phase, std::size_t count) {
  TavrinPointerSampleBatch b{phase, TavrinMouseButton::left, TavrinModifierFlags(0x2), 1, true, {}, 50};
  for (std::size_t i = 0; i < count; ++i)
    b.samples.push_back(TavrinPointerSample{{0.1 * static_cast<double>(i), 0}, 0.5, pen(), 50 + static_cast<double>(i)});
  return b;
}

Batch samplesBatch(std::size_t count, std::uint64_t sequence = 0, Kind kind = Kind::mouseDragged) {
  Batch::Fields f;
  f.streamID = 4;
  f.sequence = sequence;
  f.kind = kind;
  for (std::size_t i = 0; i < count; ++i)
    f.samples.push_back(Sample{.timestamp = 10 + static_cast<double>(i), .location = tavrin::Point{0, 0}, .valueX = 0, .valueY = 0, .pressure = 1, .stylus = std::nullopt});
  return Batch(std::move(f));
}

}  // namespace

TEST(TavrinContinuousInputBatchTest, DiscreteEventsStayDiscrete) {
  struct Row {
    const char* name;
    TavrinInputEvent event;
  } rows[] = {
      {"mouseDown", TavrinInputEvent::mouseDown(mouse(1))},
      {"rightMouseDown", TavrinInputEvent::rightMouseDown(mouse(1))},
      {"keyDown", TavrinInputEvent::keyDown({1, {}, {}, {}, false, 1})},
      {"pointer began", TavrinInputEvent::pointerSampleBatch(pointerBatch(BP::began, 2))},
      {"pointer ended", TavrinInputEvent::pointerSampleBatch(pointerBatch(BP::ended, 2))},
      {"scroll changed/ended", TavrinInputEvent::scrollWheel({1, 1, std::nullopt, P::changed, P::ended, {}, false, 1})},
      {"magnify began", TavrinInputEvent::magnify({1, std::nullopt, P::began, {}, 1})},
      {"swipe ended", TavrinInputEvent::swipe({1, 1, std::nullopt, P::ended, {}, 1})},
      {"window focus", TavrinInputEvent::windowFocus()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(Batch::batches(row.event, 1));
  }
}

TEST(TavrinContinuousInputBatchTest, MouseMovementBecomesOneSampleBatchAndBack) {
  struct Row {
    Case eventCase;
    Kind kind;
    bool pressed;
  } rows[] = {{Case::mouseMoved, Kind::mouseMoved, false},
              {Case::mouseDragged, Kind::mouseDragged, true},
              {Case::rightMouseDragged, Kind::rightMouseDragged, true},
              {Case::otherMouseDragged, Kind::otherMouseDragged, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(TavrinInputEvent::caseName(row.eventCase)));
    auto event = *TavrinInputEvent::mouse(row.eventCase, mouse(7));
    auto batches = Batch::batches(event, 9);
    ASSERT_TRUE(batches);
    ASSERT_EQ(batches->size(), 1u);
    const auto& b = batches->front();
    EXPECT_EQ(b.kind(), row.kind);
    EXPECT_EQ(b.isButtonPressed(), row.pressed);
    EXPECT_EQ(b.streamID(), 9);
    EXPECT_EQ(b.sequence(), 0u);
    EXPECT_EQ(b.button(), TavrinMouseButton::middle);
    EXPECT_EQ(b.clickCount(), 3);
    EXPECT_FALSE(b.pointerPhase());
    EXPECT_EQ(b.baseTimestamp(), 7);
    auto events = b.inputEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventCase(), row.eventCase);
    EXPECT_EQ(*events[0].payloadIf<TavrinMouseEvent>(), mouse(7));
  }
}

TEST(TavrinContinuousInputBatchTest, ScrollAndGesturesCarryTheirValues) {
  auto scroll = TavrinInputEvent::scrollWheel({1.5, -2, std::nullopt, P::changed, P::mayBegin, TavrinModifierFlags(8), true, 3});
  auto b = Batch::batches(scroll, 1)->front();
  EXPECT_EQ(b.kind(), Kind::scroll);
  EXPECT_EQ(b.scrollPhase(), P::changed);
  EXPECT_EQ(b.momentumPhase(), P::mayBegin);
  EXPECT_TRUE(b.isPrecise());
  EXPECT_EQ(b.button(), TavrinMouseButton::left);
  EXPECT_EQ(b.samples()[0].pressure, 0);
  EXPECT_EQ(*b.inputEvents()[0].payloadIf<TavrinScrollEvent>(), *scroll.payloadIf<TavrinScrollEvent>());

  const TavrinInputEvent gestures[] = {
      TavrinInputEvent::magnify({0.25, tavrin::Point{1, 1}, P::changed, TavrinModifierFlags(1), 4}),
      TavrinInputEvent::rotate({-0.5, std::nullopt, P::none, {}, 5}),
      TavrinInputEvent::swipe({1, -1, tavrin::Point{0, 0}, P::changed, {}, 6}),
  };
  for (const auto& g : gestures) {
    SCOPED_TRACE(std::string(TavrinInputEvent::caseName(g.eventCase())));
    auto batches = Batch::batches(g, 1);
    ASSERT_TRUE(batches);
    auto events = batches->front().inputEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventCase(), g.eventCase());
    EXPECT_EQ(events[0].payload(), g.payload());
  }
}

TEST(TavrinContinuousInputBatchTest, PointerSampleBatchesSplitIntoPackets) {
  auto moved = Batch::batches(TavrinInputEvent::pointerSampleBatch(pointerBatch(BP::moved, 20)), 2);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 2u);
  EXPECT_EQ((*moved)[0].samples().size(), 16u);
  EXPECT_EQ((*moved)[1].samples().size(), 4u);
  EXPECT_EQ((*moved)[1].baseTimestamp(), 66);
  EXPECT_EQ((*moved)[0].pointerPhase(), BP::moved);
  EXPECT_TRUE((*moved)[0].isPencilContactBatch());

  auto events = (*moved)[1].inputEvents();
  ASSERT_EQ(events.size(), 1u);
  const auto& back = *events[0].payloadIf<TavrinPointerSampleBatch>();
  EXPECT_EQ(back.timestamp, 66);
  EXPECT_EQ(back.samples.size(), 4u);
  EXPECT_EQ(back.modifiers, TavrinModifierFlags(0x2));

  auto hover = Batch::batches(TavrinInputEvent::pointerSampleBatch(pointerBatch(BP::hover, 0)), 2);
  ASSERT_TRUE(hover);
  ASSERT_EQ(hover->size(), 1u);
  EXPECT_TRUE(hover->front().isEmpty());
  EXPECT_FALSE(hover->front().isPencilContactBatch());
  EXPECT_TRUE(hover->front().inputEvents().empty());
}

TEST(TavrinContinuousInputBatchTest, InputEventsSkipSamplesThatCannotBecomeEvents) {
  auto f = samplesBatch(3).fields();
  f.samples[1].location.reset();
  auto events = Batch(f).inputEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventCase(), Case::mouseDragged);
  EXPECT_EQ(events[1].timestamp(), 12);

  f.kind = Kind::pointerSampleBatch;
  EXPECT_TRUE(Batch(f).inputEvents().empty());  // no sample has stylus data
  f.samples[2].stylus = pen();
  auto one = Batch(f).inputEvents();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].payloadIf<TavrinPointerSampleBatch>()->phase, BP::moved);  // absent phase reads as moved
  EXPECT_TRUE(Batch(f).isPencilContactBatch());
  f.pointerPhase = BP::hover;
  EXPECT_FALSE(Batch(f).isPencilContactBatch());
  f.kind = Kind::scroll;
  f.pointerPhase.reset();
  EXPECT_FALSE(Batch(f).isPencilContactBatch());
}

TEST(TavrinContinuousInputBatchTest, SplitKeepsHeaderAndSequence) {
  struct Row {
    std::size_t samples;
    std::int64_t piece;
    std::vector<std::size_t> sizes;
  } rows[] = {{40, 16, {16, 16, 8}}, {3, 0, {1, 1, 1}}, {16, 16, {16}}, {5, -3, {1, 1, 1, 1, 1}}, {0, 16, {0}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.samples << " by " << row.piece);
    auto whole = samplesBatch(row.samples, 77);
    auto pieces = whole.split(row.piece);
    ASSERT_EQ(pieces.size(), row.sizes.size());
    double next = 10;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].samples().size(), row.sizes[i]);
      EXPECT_EQ(pieces[i].sequence(), 77u);
      EXPECT_EQ(pieces[i].kind(), whole.kind());
      if (!pieces[i].isEmpty()) {
        EXPECT_EQ(pieces[i].baseTimestamp(), next);
      }
      next += static_cast<double>(row.sizes[i]);
    }
  }
  auto sixteen = samplesBatch(16);
  EXPECT_EQ(sixteen.split(), std::vector<Batch>{sixteen});
}

TEST(TavrinContinuousInputBatchTest, AppendingNeedsTheSameHeaderAndRoom) {
  auto a = samplesBatch(8, 1);
  auto b = samplesBatch(8, 2);
  EXPECT_TRUE(a.canAppend(b));
  auto merged = a.appending(b);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->samples().size(), 16u);
  EXPECT_EQ(merged->sequence(), 1u);
  EXPECT_EQ(merged->baseTimestamp(), 10);

  EXPECT_FALSE(samplesBatch(9).canAppend(samplesBatch(8)));
  EXPECT_FALSE(samplesBatch(9).appending(samplesBatch(8)));
  auto withModifier = [](std::uint64_t raw) {
    auto f = samplesBatch(2).fields();
    f.modifiers = TavrinModifierFlags(raw);
    return Batch(f);
  };
  EXPECT_FALSE(withModifier(0x1).canAppend(withModifier(0x0)));
  EXPECT_FALSE(samplesBatch(2, 0, Kind::scroll).canAppend(samplesBatch(2)));
  auto phased = samplesBatch(2).fields();
  phased.pointerPhase = BP::moved;
  EXPECT_FALSE(Batch(phased).canAppend(samplesBatch(2)));
}

TEST(TavrinContinuousInputBatchTest, WithSequenceRederivesTheBaseTime) {
  auto b = samplesBatch(2).withSequence(99);
  EXPECT_EQ(b.sequence(), 99u);
  EXPECT_EQ(b.baseTimestamp(), 10);
  auto empty = samplesBatch(0).withSequence(5);
  EXPECT_GT(empty.baseTimestamp(), 7e8);  // now, in seconds since 2001
}
