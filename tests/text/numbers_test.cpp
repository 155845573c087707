// The locale's decimal style, held to ICU's default number format for that locale.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <memory>

#include "test_support.h"
#include "text/numbers.h"

using namespace tolvu;

TEST(LocalizedNumber, WritesWhatTheLocalesDefaultNumberFormatWrites) {
  // Decimal commas, other digits (Arabic-Indic, Persian, Devanagari, Bengali), other minus signs,
  // and a locale ICU does not know. Values below 1000 with at most three decimals, as promised.
  // en_US_POSIX is the default under LANG=C.
  const char* locales[] = {"en_US", "de_DE", "fr_FR", "de_CH", "es_ES", "pl_PL", "ru_RU", "ar_EG", "ar_SA",
                           "fa_IR", "hi_IN", "mr_IN", "bn_BD", "th_TH", "ja_JP", "he_IL", "pt_BR", "sv_SE",
                           "en_US_POSIX", "xx_YY", ""};
  const double values[] = {0, 3, 4.5, 7, 0.125, 0.5, 12.5, 21, 999.5, 999.999, -4.5, -0.25};
  for (const char* locale : locales) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::NumberFormat> reference(icu::NumberFormat::createInstance(icu::Locale(locale), status));
    ASSERT_TRUE(U_SUCCESS(status)) << locale;
    for (double value : values) {
      icu::UnicodeString expected;
      reference->format(value, expected);
      const std::u16string want(reinterpret_cast<const char16_t*>(expected.getBuffer()),
                                static_cast<std::size_t>(expected.length()));
      EXPECT_EQ(u8(text::localizedNumber(value, locale)), u8(want)) << locale << " " << value;
    }
  }
  EXPECT_EQ(text::localizedNumber(4.5, "de_DE"), u"4,5");
  EXPECT_EQ(text::localizedNumber(4.5, "ar_EG"), u"\u0664\u066B\u0665");
}
