#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kovOwned.h"
#include "vxAdcMessage.h"

// Lines of the newer protocol for codec tests: one parsed (the line must
// parse) and a composed message as its line.
namespace adcTest {

// The client ID of the reference's first PID vector.
inline constexpr char kOurCid[] = "W6AIUW3CLDF6OGHNVE4JPDDJ2P74IWRCF2O36TA";

inline std::unique_ptr<vxAdcMessage> parsed(const std::string& line) {
  auto message = std::unique_ptr<vxAdcMessage>(
      vxAdcMessage::parse(line.data(), static_cast<int>(line.size())));
  EXPECT_NE(message, nullptr) << line;
  return message;
}

// Takes the message; "(none)" for a null one.
inline std::string lineOf(vxAdcMessage* message) {
  if (message == nullptr) return "(none)";
  std::unique_ptr<vxAdcMessage> owned(message);
  kovOwned<char> line(owned->toLine());
  return line.get();
}

}  // namespace adcTest
