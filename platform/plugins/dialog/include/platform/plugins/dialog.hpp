#pragma once
// The "dialog" plugin: the folder picker, and the message and confirmation boxes that stand in
// for the page's alert and confirm.
#include <string>

#include "platform/plugin.hpp"

namespace platform::plugins {

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin();
  std::string name() const override { return "dialog"; }
  Status setup(AppHandle& app) override;
  // Replaces window.alert and window.confirm with the native boxes.
  std::string init_script() const override;

 private:
  Result<Json> open(CommandCall& call);
  Result<Json> message(CommandCall& call);
  Result<Json> confirm(CommandCall& call, bool yes_no);

  AppHandle* app_ = nullptr;
};

}  // namespace platform::plugins
