// Which URLs the programs fetch: http and https with a host, nothing else.
#include "common/HttpUrl.h"

#include <gtest/gtest.h>

namespace {

// fetched is the IsHttpUrl result the case expects.
struct UrlCase {
    const char* name;
    const char* url;
    bool fetched;
};

class HttpUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(HttpUrlTest, OnlyHttpAndHttpsWithAHost)
{
    const UrlCase& c = GetParam();
    // The problem text is computed once and used in both checks.
    const QString problem = HttpUrlProblem(QString::fromUtf8(c.url));
    // The reason is printed alongside the URL, so a wrong answer explains itself.
    EXPECT_EQ(IsHttpUrl(QString::fromUtf8(c.url)), c.fetched) << c.url << ": " << problem.toStdString();
    // A refusal always says why.
    EXPECT_EQ(problem.isEmpty(), c.fetched) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HttpUrlTest,
    ::testing::Values(UrlCase{"http", "http://127.0.0.1:8080/a.exe", true},
                      UrlCase{"https", "https://example.org/list.ini", true},
                      UrlCase{"upper_case_scheme", "HTTP://Example.ORG/a", true},
                      UrlCase{"ipv6_host", "http://[::1]:81/x", true},
                      UrlCase{"file", "file:///etc/shadow", false},
                      UrlCase{"file_with_host", "file://localhost/etc/shadow", false},
                      UrlCase{"ftp", "ftp://example.org/a.exe", false},
                      UrlCase{"data", "data:text/plain,hello", false},
                      UrlCase{"qrc", "qrc:/x", false},
                      UrlCase{"bare_path", "/etc/shadow", false},
                      UrlCase{"relative", "a.exe", false},
                      UrlCase{"empty", "", false},
                      UrlCase{"one_character", "x", false},
                      UrlCase{"blank", "   ", false},
                      UrlCase{"no_host", "http:///a.exe", false},
                      UrlCase{"scheme_only", "https:", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
