// The pages the loopback server answers the browser with. Everything variable on them is escaped.
#include <string>

#include "callback_server.hpp"
#include "core/text.hpp"
#include "url.hpp"

namespace account {

// A single pass, so the ampersands it writes are not escaped again: a&b<c becomes a&amp;b&lt;c.
// Both kinds of quote are replaced, so the result can stand inside a quoted attribute as well as
// between tags. Other bytes, UTF-8 sequences included, pass through unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string login_waiting_page() {
  return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Halvon</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:system-ui,sans-serif;
background:linear-gradient(135deg,#0b1d3a,#12305f);color:#f5f7fb}
.card{background:rgba(255,255,255,.08);border-radius:18px;padding:32px 40px;text-align:center;max-width:360px}
.pill{display:inline-flex;align-items:center;gap:8px;padding:4px 12px;border-radius:999px;background:rgba(255,255,255,.12);font-size:13px}
.dot{width:8px;height:8px;border-radius:50%;background:#2ecc71}
h1{font-size:22px;margin:18px 0 8px}p{margin:0;opacity:.8;line-height:1.5}
</style></head>
<body><div class="card"><span class="pill"><span class="dot"></span>Halvon</span>
<h1>Waiting for sign-in</h1><p>Authorization is still in progress. Please wait a moment...</p></div></body></html>
)";
}

std::string foreign_peer_page() {
  return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Halvon</title></head>
<body><h1>Not your sign-in</h1><p>This sign-in was started by another user of this computer.</p></body></html>
)";
}

namespace {

// The part both icons share, in a 24 by 24 view box: the screen spans y 3 to 17, so the stem
// starts at its lower edge and runs down to the foot at y 21.
const char* kMonitor =
    R"(<rect width="20" height="14" x="2" y="3" rx="2"/><path d="M12 17v4"/><path d="M8 21h8"/>)";

// Draws a tick or a cross over the shared screen. The strokes use currentColor, so the style sheet
// in login_result_page sets the colour; its failed class must match the one written here.
std::string icon(bool success) {
  std::string marks =
      success ? R"(<path d="m9 10 2 2 4-4"/>)" : R"(<path d="m14.5 12.5-5-5"/><path d="m9.5 12.5 5-5"/>)";
  return std::string(R"(<svg class="icon )") + (success ? "success" : "failed") + R"(" data-icon=")" +
         (success ? "MonitorCheck" : "MonitorX") +
         R"(" width="64" height="64" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)" +
         kMonitor + marks + "</svg>";
}

}  // namespace

std::string login_result_page(std::string_view locale, bool success, bool personal,
                              std::string_view member_centre_url) {
  // Exactly two letters, in either case, choose Chinese: ZH does, while zh-CN, five characters
  // long, gets English.
  bool zh = locale.size() == 2 && core::text::ascii_lower(locale) == "zh";
  std::string title =
      zh ? (success ? "登录成功" : "登录失败") : (success ? "Sign-in complete" : "Login Failed");
  std::string heading =
      zh ? (success ? "登录成功" : "登录失败") : (success ? "Sign-in complete" : "Sign-in failed");
  std::string back = zh ? "返回桌面应用" : "Return to desktop app";
  std::string member = zh ? "前往会员中心" : "Go to member center";
  // Must agree with the script below, which starts from n=60 and after one second replaces this
  // text with the same sentence for 59.
  std::string countdown = zh ? "页面将在 60 秒后关闭" : "This page will close in 60 seconds";
  // The member-centre link is offered only for an http(s) address.
  bool show_member = success && personal && is_http_url(member_centre_url);
  // The script compares the lang attribute with zh-CN to choose the language of the countdown, so
  // the two must change together.
  std::string page =
      std::string(R"(<!doctype html>
<html lang=")") +
      (zh ? "zh-CN" : "en") +
      R"("><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" +
      title + R"(</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#f4fff9;color:#111;font-family:system-ui,sans-serif}
.col{display:flex;flex-direction:column;align-items:center;gap:16px;max-width:260px;text-align:center}
.icon{color:#111}.icon.failed{color:#f0552d}
h1{font-size:24px;margin:0}
.btn{box-sizing:border-box;width:211px;height:58px;border-radius:14px;font-size:22px;display:flex;align-items:center;justify-content:center;text-decoration:none;cursor:pointer}
.primary{background:#000;color:#fff;border:none}.secondary{background:#fff;color:#111;border:1px solid #ddd}
.countdown{width:211px;padding:6px 0;border-radius:999px;background:rgba(0,0,0,.04);color:#999;font-size:13px}
@media (max-width:640px){.btn{width:180px;height:48px;font-size:18px}.countdown{width:180px}}
</style></head>
<body><div class="col">)" +
      icon(success) + "<h1>" + heading + R"(</h1>
<button class="btn primary" id="return" type="button">)" +
      back + "</button>\n";
  // An http scheme says nothing about quotes in the rest of the address, so it is escaped before
  // it enters href; the browser turns the entities back when it reads the attribute.
  if (show_member)
    page += R"(<a class="btn secondary" href=")" + html_escape(member_centre_url) +
            R"(" target="_blank" rel="noopener noreferrer">)" + member + "</a>\n";
  // The button posts to the server that sent the page and ignores a failed request. At 0 the timer
  // stops and tries to close the window, then moves to about:blank, because browsers may refuse to
  // close a tab that no script opened.
  page += R"(<div class="countdown" id="countdown">)" + countdown + R"(</div></div>
<script>
document.getElementById("return").addEventListener("click",function(){fetch("/auth/activate-app",{method:"POST"}).catch(function(){});});
(function(){var n=60,zh=document.documentElement.lang==="zh-CN",el=document.getElementById("countdown");
var t=setInterval(function(){n-=1;el.textContent=zh?("页面将在 "+n+" 秒后关闭"):("This page will close in "+n+" seconds");
if(n<=0){clearInterval(t);try{window.close();}catch(e){}location.replace("about:blank");}},1000);})();
</script></body></html>
)";
  return page;
}

}  // namespace account
