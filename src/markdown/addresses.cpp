/*
 * Thread-local pointers hold the innermost rewrite and policy; constructors set them and
 * destructors restore the outer ones, so nested objects must end in reverse order, on their own
 * thread.
 */
#include "markdown/addresses.h"

namespace tolvu {

namespace {

thread_local AddressRewrite* current = nullptr;
// Points into the rewrite_ of `current`, or is null when that function is empty.
thread_local const AddressRewrite::Function* currentFunction = nullptr;
thread_local AddressPolicy::Predicate currentPolicy = nullptr;

}  // namespace

AddressRewrite::AddressRewrite(Function rewrite) : rewrite_(std::move(rewrite)), outer_(current) {
  current = this;
  currentFunction = rewrite_ ? &rewrite_ : nullptr;
}

AddressRewrite::~AddressRewrite() {
  current = outer_;
  // Derived afresh from the outer object: if its function is empty, rewriting stays off.
  currentFunction = outer_ && outer_->rewrite_ ? &outer_->rewrite_ : nullptr;
}

bool AddressRewrite::active() { return currentFunction != nullptr; }

std::optional<std::string> AddressRewrite::of(std::string_view address) {
  if (!currentFunction) return std::nullopt;
  return (*currentFunction)(address);
}

AddressPolicy::AddressPolicy(Predicate predicate) : outer_(currentPolicy) { currentPolicy = predicate; }

AddressPolicy::~AddressPolicy() { currentPolicy = outer_; }

bool AddressPolicy::allows(std::string_view address) { return !currentPolicy || currentPolicy(address); }

bool AddressPolicy::active() { return currentPolicy != nullptr; }

}  // namespace tolvu
