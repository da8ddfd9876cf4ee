// A desktop of a test's own: a virtual X display and a session bus, each
// started for the test and ended with the object, so a test of what the
// monitor shows or says on the bus needs no display or bus of the machine's.
#ifndef DRELMAR_TESTS_SUPPORT_DESKTOP_H_
#define DRELMAR_TESTS_SUPPORT_DESKTOP_H_

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/net_helpers.h"

namespace drelmar::testing {

class TestDesktop {
 public:
  // Starts Xvfb on a free display at `screen` ("640x480x24") and a session
  // bus; up() says whether both came.
  explicit TestDesktop(const std::string& screen) {
    // -displayfd: Xvfb picks a display nobody holds and says which.
    display_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen});
    const std::optional<std::string> number = display_->WaitForLine("");
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::optional<std::string> address = bus_->WaitForLine("unix:");
    if (!number || !address) return;
    display_name_ = ":" + *number;
    address_ = *address;
    up_ = true;
  }

  bool up() const { return up_; }
  const std::string& display() const { return display_name_; }
  const std::string& address() const { return address_; }

  // Puts a child, or this process, on this desktop.
  std::function<void()> Env() const {
    return [display = display_name_, address = address_] {
      setenv("DISPLAY", display.c_str(), 1);
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    };
  }

 private:
  std::unique_ptr<ChildProcess> display_, bus_;
  std::string display_name_, address_;
  bool up_ = false;
};

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_DESKTOP_H_
