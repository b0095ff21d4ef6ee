/*
 * Supplies the fixed sentences a refused request is answered with, as stateless inline functions
 * that any source file can include. QStringLiteral builds the text at compile time, so a call does
 * no conversion work; only the quota text is put together at run time. Nothing here checks a
 * condition or picks a text, that is left to the caller.
 */
#pragma once

#include <QString>

// The texts of refusals, shown to the user by the client.
namespace ApiText {
inline QString badRequest() { return QStringLiteral("请求格式错误"); }
inline QString badUsername() { return QStringLiteral("用户名需为1-32个字符，且不能包含空白或控制字符"); }
// The 6 is only wording: whatever check returns this text must use the same limit, or the user is
// told a wrong rule.
inline QString shortPassword() { return QStringLiteral("密码至少需要6个字符"); }
inline QString longPassword() { return QStringLiteral("密码过长"); }
inline QString badPublicKey() { return QStringLiteral("公钥格式错误"); }
inline QString nameTaken() { return QStringLiteral("用户名已存在"); }
// One text for an unknown name and a wrong password, so the reply does not tell which it was.
inline QString wrongCredentials() { return QStringLiteral("用户名或密码错误"); }
inline QString unauthorized() { return QStringLiteral("未登录或登录已过期"); }
inline QString noSuchUser() { return QStringLiteral("用户不存在"); }
inline QString badGroupName() { return QStringLiteral("群组名称无效"); }
inline QString unknownMembers() { return QStringLiteral("成员不存在"); }
inline QString noSuchGroup() { return QStringLiteral("群组不存在或你不是成员"); }
inline QString badAvatar() { return QStringLiteral("头像地址无效"); }
inline QString tooLarge() { return QStringLiteral("文件过大 (最大50MB)"); }
inline QString lengthRequired() { return QStringLiteral("缺少内容长度"); }
inline QString noFile() { return QStringLiteral("未找到上传的文件"); }
inline QString busy() { return QStringLiteral("服务器繁忙，请稍后再试"); }
inline QString notFound() { return QStringLiteral("未找到"); }
inline QString methodNotAllowed() { return QStringLiteral("不支持的请求方法"); }
inline QString internalError() { return QStringLiteral("服务器内部错误"); }
inline QString needsWebSocket() { return QStringLiteral("需要WebSocket连接"); }
inline QString requestTimeout() { return QStringLiteral("请求超时，请检查网络后重试"); }
inline QString tooManyUploads() { return QStringLiteral("同时上传的文件过多，请等待当前上传完成"); }
// quota: "1GB", "500MB"...
inline QString quotaExceeded(const QString &quota)
{
    // %1 takes the quota as given: "500MB" ends the text with 最多500MB.
    return QStringLiteral("存储空间不足 (每个用户最多%1)").arg(quota);
}
inline QString storageFull() { return QStringLiteral("服务器存储空间已满"); }
inline QString tooManyLogins() { return QStringLiteral("登录尝试次数过多，请稍后再试"); }
inline QString tooManyGroups() { return QStringLiteral("创建群组过于频繁，请稍后再试"); }
} // namespace ApiText
