// The check of a web sign-in callback and the pending flow it clears or keeps.

#include <gtest/gtest.h>

#include "auth/web_sign_in/callback.hpp"

namespace corvella {
namespace {

// The rows fix the order of the checks: first the form of the link, then the state, then error,
// then code. So state=T with error=x is a link of another sign-in and not a cancellation, while
// state=S with error=x is a cancellation even though a code is present.
TEST(ReadCallback, Table) {
  using Outcome = Result<std::optional<std::string>, CallbackError>;
  struct Case {
    std::string link;
    std::optional<std::string> code;    // expected code
    bool cancelled = false;             // expected cancellation
    std::optional<CallbackError> error; // expected refusal
  };
  // The expected state is S throughout. In a%2Bb+c the escaped plus stays a plus and the bare one
  // becomes a space, which gives "a+b c". Of two codes the first counts. Blanks around the link
  // are dropped and the case of scheme and host is ignored, but a slash after "callback" makes it
  // a different path.
  const std::vector<Case> cases = {
      {"corvella://auth/callback?state=S&code=C", "C"},
      {"  corvella://auth/callback?code=C&state=S \n", "C"},
      {"corvella://auth/callback?state=S&code=a%2Bb+c", "a+b c"},
      {"corvella://auth/callback?state=S&code=C1&code=C2", "C1"},
      {"CORVELLA://AUTH/callback?state=S&code=C", "C"},
      {"corvella://auth/callback?state=S&error=access_denied", std::nullopt, true},
      {"corvella://auth/callback?state=S&error=x&code=C", std::nullopt, true},
      {"corvella://auth/callback?state=T&code=C", std::nullopt, false, CallbackError::OtherSignIn},
      {"corvella://auth/callback?code=C", std::nullopt, false, CallbackError::OtherSignIn},
      {"corvella://auth/callback?state=T&error=x", std::nullopt, false, CallbackError::OtherSignIn},
      {"corvella://auth/callback?state=S", std::nullopt, false, CallbackError::NoCode},
      {"corvella://auth/callback?state=S&code=", std::nullopt, false, CallbackError::NoCode},
      {"corvella://auth/callback/?state=S&code=C", std::nullopt, false, CallbackError::NotDesktopLink},
      {"corvella://auth/other?state=S&code=C", std::nullopt, false, CallbackError::NotDesktopLink},
      {"https://auth/callback?state=S&code=C", std::nullopt, false, CallbackError::NotDesktopLink},
      {"not a url", std::nullopt, false, CallbackError::NotDesktopLink},
  };
  for (const auto& c : cases) {
    const Outcome outcome = read_callback(c.link, "S");
    if (c.error) {
      ASSERT_FALSE(outcome) << c.link;
      EXPECT_EQ(outcome.error(), *c.error) << c.link;
      continue;
    }
    ASSERT_TRUE(outcome) << c.link;
    // A cancellation is a successful result without a code, so it is kept apart from the refusals
    // above.
    if (c.cancelled) {
      EXPECT_EQ(*outcome, std::nullopt) << c.link;
    } else {
      EXPECT_EQ(*outcome, c.code) << c.link;
    }
  }
}

// A link with the right state that brings a code or an error ends the flow. A link with a foreign
// state, another address or no code leaves it pending, so that the real link can still complete
// the sign-in.
TEST(AcceptWebCallback, WrongStateKeepsTheFlowAndAnErrorClearsIt) {
  const PkceFlow web_flow{"verifier", WebFlow{"S", "client"}};
  struct Case {
    std::string link;
    std::optional<WebCallbackRefused::Kind> refused;
    bool still_pending;
  };
  const std::vector<Case> cases = {
      {"corvella://auth/callback?state=S&code=C", std::nullopt, false},
      {"corvella://auth/callback?state=X&code=C", WebCallbackRefused::Kind::Callback, true},
      {"corvella://auth/callback?state=S", WebCallbackRefused::Kind::Callback, true},
      {"corvella://elsewhere?state=S&code=C", WebCallbackRefused::Kind::Callback, true},
      {"corvella://auth/callback?state=S&error=access_denied", WebCallbackRefused::Kind::Cancelled, false},
  };
  for (const auto& c : cases) {
    // Each row gets its own copy, because accept_web_callback clears the flow through the
    // reference.
    std::optional<PkceFlow> pending = web_flow;
    auto accepted = accept_web_callback(pending, c.link);
    EXPECT_EQ(pending.has_value(), c.still_pending) << c.link;
    if (c.refused) {
      ASSERT_FALSE(accepted) << c.link;
      EXPECT_EQ(accepted.error().kind, *c.refused) << c.link;
    } else {
      ASSERT_TRUE(accepted) << c.link;
      // The code comes from the link, the verifier and the client from the pending flow. They are
      // handed over together because the flow is already cleared at this point.
      EXPECT_EQ(accepted->code, "C");
      EXPECT_EQ(accepted->code_verifier, "verifier");
      EXPECT_EQ(accepted->client_id, "client");
    }
  }
}

TEST(AcceptWebCallback, NeedsAPendingWebSignIn) {
  std::optional<PkceFlow> none;
  auto refused = accept_web_callback(none, "corvella://auth/callback?state=S&code=C");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "no sign-in through the web is pending");

  // A flow without its web part belongs to the provider sign-in. It is refused like a missing
  // flow, but it must stay in place for its own callback.
  std::optional<PkceFlow> provider = PkceFlow{"verifier", std::nullopt};
  refused = accept_web_callback(provider, "corvella://auth/callback?state=S&code=C");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WebCallbackRefused::Kind::NotPending);
  EXPECT_TRUE(provider.has_value());
}

TEST(RefusalTexts, AreTheDocumentedOnes) {
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((WebCallbackRefused{WebCallbackRefused::Kind::Callback, CallbackError::OtherSignIn}.text()),
            "this link belongs to another sign-in");
  EXPECT_EQ((WebCallbackRefused{WebCallbackRefused::Kind::Callback, CallbackError::NoCode}.text()),
            "the sign-in link carries no code");
  EXPECT_EQ((WebCallbackRefused{WebCallbackRefused::Kind::Callback, CallbackError::NotDesktopLink}.text()),
            "not a desktop sign-in link");
  EXPECT_EQ(WebCallbackRefused{WebCallbackRefused::Kind::Cancelled}.text(), "the user cancelled in the browser");
}

} // namespace
} // namespace corvella
