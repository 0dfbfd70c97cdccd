#pragma once

#include "userdata/userdata.h"

#include <string>

// Receives the results of UserDataController's requests, on the controller's worker threads
// (OnLogout on the thread that called Logout). (code, text): the reply's code, and its data when the
// code is 0 or more, else the default failure text.
class IUserDataEventHandler
{
public:
    virtual void OnCheckDevice(const int code, const bool deviceKnown) = 0;
    virtual void OnUnusedReply(const std::string& text) = 0;
    virtual void OnUpdateContacts(std::string json) = 0;
    virtual void OnUpdateDevices(std::string json) = 0;
    virtual void OnGetGroupUsers(int code, const std::string& text) = 0;
    virtual void OnGetUserData(UserData& user) = 0;
    virtual void OnLogin(UserData& user) = 0;
    virtual void OnLogout(const bool& closeSession) = 0;
    virtual void OnSetDevice(int code, const std::string& text) = 0;
    virtual void OnSetGroup(int code, const std::string& text) = 0;
    virtual void OnSendInvitation(int code, const std::string& text) = 0;
    virtual void OnSetUserContact(int code, const std::string& text) = 0;
    virtual void OnSetUserGroup(int code, const std::string& text) = 0;
    virtual void OnRegisterUser(UserData& user) = 0;
    virtual void OnRemoveDevice(int code, const std::string& text) = 0;

protected:
    // Never deleted through this interface.
    ~IUserDataEventHandler() = default;
};
