// The section `Messaging`: the outside services a project's messaging accounts reach (the
// official account, the two company directories and the SMS service) and the CA bundle
// trusted beside the system store for them. The official account's verification token is
// one secret for the whole service.
#pragma once

#include <string>

namespace settings {

struct Messaging {
  std::string wechat_token;  // a secret
  std::string wechat_url = "https://api.weixin.qq.com";
  std::string wechat_work_url = "https://qyapi.weixin.qq.com";
  std::string dingtalk_url = "https://oapi.dingtalk.com";
  std::string sms_url = "https://dysmsapi.aliyuncs.com";
  std::string ca_file;  // a PEM bundle; empty: the system store alone

  template <class V> void Fields(V& v) {
    v.Secret("WeChatToken", wechat_token);
    v("WeChatURL", wechat_url);
    v("WeChatWorkURL", wechat_work_url);
    v("DingTalkURL", dingtalk_url);
    v("SmsURL", sms_url);
    v("CAFile", ca_file);
  }
};

}  // namespace settings
