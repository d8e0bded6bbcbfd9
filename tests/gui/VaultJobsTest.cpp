// The create, rename and delete jobs against the fake vault service: what they send, the result
// each returns, and the texts without a stored login or after a refusal.
#include <gtest/gtest.h>

#include <string>

#include "gui/app/VaultJobs.h"
#include "platform/Utf.h"
#include "service/AuthClient.h"
#include "tests/support/FakeVaultService.h"
#include "tests/support/TempAppData.h"

namespace tsn {
namespace {

using test::FakeRoute;
using test::FakeVault;
using Result = TaskQueue::TaskResult;

// Each test gets its own TempAppData and its own fake service, started in SetUp.
class VaultJobs : public testing::Test {
 protected:
  // ASSERT in SetUp stops the test if the fake service cannot start.
  void SetUp() override { ASSERT_TRUE(fake.Start()); }

  // Registers the token with the fake and saves it through AuthClient, so the jobs find a stored
  // login; without this the jobs fail with "未登录".
  void StoreLogin() {
    fake.AddToken("tok");
    AuthClient auth(fake.BaseUrl());
    auth.token = "tok";
    std::string err;
    ASSERT_TRUE(auth.Save(err)) << err;
  }

  static WizardInput Input() {
    WizardInput in;
    in.name = u"资料C";
    in.localDir = u"D:\\库\\资料C";
    return in;
  }

  // The sum over the three routes; zero means no job reached the service.
  size_t ServiceCalls() const {
    return fake.Requests(FakeRoute::CreateVault).size() +
           fake.Requests(FakeRoute::RenameVault).size() +
           fake.Requests(FakeRoute::DeleteVault).size();
  }

  test::TempAppData appData;
  test::FakeVaultService fake;
  const UiVaultRow row{"v-a", u"甲", false};
};

TEST_F(VaultJobs, WithoutAStoredLoginNothingIsSent) {
  const Result created = RunCreateJob(fake.BaseUrl(), Input());
  const Result renamed = RunRenameJob(fake.BaseUrl(), row, u"乙");
  const Result deleted = RunDeleteJob(fake.BaseUrl(), row);
  // Even when a job fails, its result keeps its kind, and the rename and delete results keep the
  // row's id, so the caller can still route the result.
  EXPECT_EQ(created.kind, TaskQueue::kKindCreated);
  EXPECT_EQ(created.message, u"创建失败：未登录");
  EXPECT_TRUE(created.newVaultId.empty());
  EXPECT_EQ(renamed.kind, TaskQueue::kKindRenamed);
  EXPECT_EQ(renamed.message, u"重命名失败：未登录");
  EXPECT_EQ(renamed.vaultId, "v-a");
  EXPECT_EQ(deleted.kind, TaskQueue::kKindDeleted);
  EXPECT_EQ(deleted.message, u"删除失败：未登录");
  EXPECT_EQ(deleted.vaultId, "v-a");
  for (const Result* r : {&created, &renamed, &deleted}) EXPECT_FALSE(r->ok);
  // The missing login is detected before any request is sent.
  EXPECT_EQ(ServiceCalls(), 0u);
}

TEST_F(VaultJobs, CreateMakesACustodyVaultAndCarriesTheFolder) {
  StoreLogin();
  const Result r = RunCreateJob(fake.BaseUrl(), Input());
  ASSERT_TRUE(r.ok) << ToUtf8(r.message);
  EXPECT_EQ(r.kind, TaskQueue::kKindCreated);
  EXPECT_EQ(r.message, u"保险库已创建：资料C（托管）");
  // The chosen local folder is carried through in the result for the caller to use.
  EXPECT_EQ(r.localDir, u"D:\\库\\资料C");
  const auto made = fake.Vault(r.newVaultId);
  ASSERT_TRUE(made.has_value()) << r.newVaultId;
  EXPECT_EQ(made->vaultName, "资料C");
  EXPECT_EQ(made->wrapMode, "SERVER_CUSTODY");
}

TEST_F(VaultJobs, RenameAndDeleteSucceed) {
  StoreLogin();
  // v-a is seeded first, so rename and delete find it on the fake service.
  fake.PutVault(FakeVault::Custody("v-a", "甲", "x"));
  const Result renamed = RunRenameJob(fake.BaseUrl(), row, u"乙");
  EXPECT_TRUE(renamed.ok);
  EXPECT_EQ(renamed.message, u"已重命名为「乙」");
  EXPECT_EQ(fake.Vault("v-a")->vaultName, "乙");

  const Result deleted = RunDeleteJob(fake.BaseUrl(), row);
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.message, u"保险库已删除：甲（本地后备目录文件需自行清理）");
  EXPECT_FALSE(fake.Vault("v-a").has_value());
}

TEST_F(VaultJobs, RefusalsCarryTheServiceText) {
  StoreLogin();  // and no vault v-a on the service
  const Result renamed = RunRenameJob(fake.BaseUrl(), row, u"乙");
  const Result deleted = RunDeleteJob(fake.BaseUrl(), row);
  // The fault is set after the rename and delete calls, so only the create sees the 500 answer;
  // its JSON message is expected to reach the result text.
  fake.SetFault(FakeRoute::CreateVault, test::FakeFault::Answer(
                                            500, R"({"code":500,"message":"库满了","data":null})"));
  const Result created = RunCreateJob(fake.BaseUrl(), Input());
  struct Case {
    const Result& r;
    std::u16string prefix;
  };
  for (const Case& c : {Case{renamed, u"重命名失败："}, Case{deleted, u"删除失败："},
                        Case{created, u"创建失败："}}) {
    EXPECT_FALSE(c.r.ok);
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
    EXPECT_EQ(c.r.message.rfind(c.prefix, 0), 0u) << ToUtf8(c.r.message);
  }
  // The rename refusal carries the service's own text for the missing vault.
  EXPECT_NE(renamed.message.find(u"保险库不存在"), std::u16string::npos);
  EXPECT_NE(created.message.find(u"库满了"), std::u16string::npos);
  // A refused create leaves both newVaultId and localDir empty.
  EXPECT_TRUE(created.newVaultId.empty());
  EXPECT_TRUE(created.localDir.empty());
}

}  // namespace
}  // namespace tsn
