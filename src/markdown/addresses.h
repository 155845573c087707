#pragma once
// A hook on the addresses a page links to, for pages written as a set (a site): off unless asked for.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvu {

// While one is alive on a thread, both dialects hand each address they write into an href or src
// attribute (links and images; the GitHub dialect's raw HTML too, and each address of its srcset
// attributes), as a browser would read the attribute, to `rewrite`, and write what it returns in
// its place (nullopt: the address as it is).
// Addresses that the renderer leaves out (scripts) never reach it. The innermost one alive wins;
// one made with an empty function holds the outer ones off.
class AddressRewrite {
 public:
  using Function = std::function<std::optional<std::string>(std::string_view address)>;
  explicit AddressRewrite(Function rewrite);
  ~AddressRewrite();
  AddressRewrite(const AddressRewrite&) = delete;
  AddressRewrite& operator=(const AddressRewrite&) = delete;

  // True when a rewrite is on for this thread.
  static bool active();
  // What the rewrite on this thread makes of `address`; nullopt when none is on or it keeps it.
  static std::optional<std::string> of(std::string_view address);

 private:
  Function rewrite_;
  AddressRewrite* outer_;
};

// While one is alive on a thread, both dialects write into an href or src attribute only the
// addresses that `predicate` accepts (read as a browser reads the attribute); any other is written
// empty, as an address that could run a script is. Off unless asked for: the GitHub dialect holds
// one for its whole render, so that its links and images follow one rule wherever they come from.
class AddressPolicy {
 public:
  using Predicate = bool (*)(std::string_view address);
  explicit AddressPolicy(Predicate predicate);
  ~AddressPolicy();
  AddressPolicy(const AddressPolicy&) = delete;
  AddressPolicy& operator=(const AddressPolicy&) = delete;

  // Whether the policy on this thread (if any) lets `address` be written.
  static bool allows(std::string_view address);
  static bool active();

 private:
  Predicate outer_;
};

}  // namespace tolvu
