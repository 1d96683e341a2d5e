// The listeners of the event-loop backend: TCP (QuarnEventLoopStreamListener)
// and UDP with its datagram hub (QuarnEventLoopDatagramListener).
#pragma once

#include "quarn-event-loop-backend/QuarnEventLoopDatagramListener.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopStreamListener.hpp"
