// One HTTP GET of a page of the maker's web site (the news feed, the
// version check) through the proxy the settings choose.
#pragma once

#include "gui/shell/core/Config.h"
#include "net/http/Data.h"

struct WebPage {
    bool responded = false;  // a complete reply arrived
    uint32_t status = 0;
    TString<char> body;      // the reply's bytes (UTF-8 expected)
};

// The proxy for the URL: with a proxy configuration in the settings its
// address (none when it is incomplete), else the one the environment gives
// (Net::HTTP::GetProxyAddressForUrl); empty for a direct connection.
Ref<Net::Address> ChooseProxy(Ref<Config> config, const TString<wchar_t>& url);

// The server a page's URL names: its host and port, 443 for an https URL
// without a port (the network library's URL reading defaults to 80).
Ref<Net::Address> WebPageTarget(const TString<wchar_t>& url);

// How long a download waits for the site's reply: 30 s unless set (tests
// shorten it). Any thread.
uint32_t GetWebPageTimeout();
void SetWebPageTimeout(uint32_t seconds);

// GETs the URL. Network errors (Ref<Net::NetError>, Ref<Net::HTTP::HttpError>
// for a time-out) are thrown; a reply with any status is returned. A
// blocking network step: never inside an event handler of the
// user-interface thread (UiThread::CheckBlockingCall reports it).
WebPage FetchWebPage(const TString<wchar_t>& url, Ref<Net::Address> proxy,
                     uint32_t timeoutSeconds = GetWebPageTimeout());
