// ActiveUserAccount: one logged-on user's session of the central server,
// kept in the service object's session table under its session key. The
// session check of every protected remote method (AgentService::Authenticate)
// hands it out.
//
// The session's contents (account, credentials' outcome, last access,
// preferences) come with the logon; until then no session is ever made, so
// every protected method answers 401.
#pragma once

#include "Framework/Object.h"

class ActiveUserAccount : public Object {
    KV_DECLARE_CLASS(ActiveUserAccount, Object)
public:
    ActiveUserAccount() = default;
    ~ActiveUserAccount() override;
};
