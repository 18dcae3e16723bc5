// Binding a phone number to the signed-in account: a code is sent, then the number is bound with it.
import { authorizedCloudRequest } from "./authorizedRequest";

export function sendPhoneBindingCode(phone: string, purpose = "bind_new"): Promise<unknown> {
  return authorizedCloudRequest("/api/v1/auth/phone_code", {
    method: "POST",
    body: JSON.stringify({ phone, purpose }),
  });
}

export function bindPhoneWithCode(args: {
  phone: string;
  code: string;
  oldPhone?: string;
  oldPhoneCode?: string;
  force?: boolean;
}): Promise<unknown> {
  return authorizedCloudRequest("/api/v1/auth/bind_phone", {
    method: "POST",
    body: JSON.stringify({
      phone: args.phone,
      code: args.code,
      old_phone: args.oldPhone ?? "",
      old_phone_code: args.oldPhoneCode ?? "",
      force: args.force ?? false,
    }),
  });
}
