// The generated descriptors of the platform's protocol files, read back into one line per
// message, enum and service, against the platform's published tables. A changed field
// number, type, order, stream kind or import shows up as a one-line difference.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// No generated header: every file must be registered by linking the library alone.


namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Gives the type part of a field's entry. Messages and enums appear under their full name, because
// a field may use a type of another package and short names repeat: api.Response and
// driver.Response are different messages. The word "repeated" is not added here but by
// DescribeMessage, which puts it in front of this text, as in "repeated driver.Error".
std::string FieldType(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_MESSAGE: return f->message_type()->full_name();
    case FieldDescriptor::TYPE_ENUM: return "enum " + f->enum_type()->full_name();
    // Scalars give the keyword of the protocol file, such as string, bytes or int64. The switch
    // goes by the declared type and not by the C++ type, since string and bytes share std::string
    // in C++ and a change from one to the other would not show.
    default: return f->type_name();
  }
}

// Writes one enum as a single line, for example "enum Error.ErrorCode: Health 0, Schema 1, Run 2".
// The caller supplies the prefix: the message's name and a dot for a nested enum, an empty string
// for one at file level. The text is appended to out, so the order of the calls is the order of
// the lines.
void DescribeEnum(const EnumDescriptor* e, const std::string& prefix, std::string& out) {
  out += "enum " + prefix + e->name() + ":";
  for (int i = 0; i < e->value_count(); ++i) {
    // Values come in the order of their declaration, each with its number, so both a renumbering
    // and a reordering change the line. The first value gets only a space before it, the later
    // ones a comma and a space. A list without entries therefore ends at the colon with no
    // trailing blank, which the expected texts depend on.
    out += (i ? ", " : " ") + e->value(i)->name() + " " + std::to_string(e->value(i)->number());
  }
  out += "\n";
}

// Writes a message's own line, then one line for each enum declared in it, then the bare names of
// the messages declared in it. The short name is enough here, since the file's header line already
// gives the package.
void DescribeMessage(const Descriptor* m, std::string& out) {
  out += "message " + m->name() + ":";
  for (int i = 0; i < m->field_count(); ++i) {
    const FieldDescriptor* f = m->field(i);
    // Fields are visited in the order of their declaration, not sorted by number, and the number
    // is printed beside the name. Swapping two declarations is therefore a difference even when
    // the numbers stay the same, and a gap stays visible: driver.Request reads "1 project string,
    // 4 data bytes".
    out += (i ? ", " : " ") + std::to_string(f->number()) + " " + f->name() + " ";
    if (f->is_repeated()) out += "repeated ";
    out += FieldType(f);
    // The JSON name is printed only where it differs from the declared name. By default protobuf
    // derives it by turning snake_case into lowerCamelCase, so http_code is followed by
    // "json=httpCode", while projectId maps to itself and adds nothing. A json_name option set by
    // hand would show up in the same way.
    if (f->json_name() != f->name()) out += " json=" + f->json_name();
    // A singular message field has presence in any case, so marking it would say nothing new. For
    // the other types presence means that the field was declared optional or belongs to a oneof,
    // which lets a reader tell an unset field from one set to zero. No expected table holds this
    // mark, so adding optional to a scalar field fails the comparison although its number and type
    // are unchanged.
    if (f->has_presence() && f->type() != FieldDescriptor::TYPE_MESSAGE) out += " optional";
  }
  out += "\n";
  // The message's name is put in front because the same enum name can occur under several messages
  // of one file: engine.proto has a ServingStatus in both HealthCheckResponse and
  // ExtensionHealthCheckResponse.
  for (int i = 0; i < m->enum_type_count(); ++i) DescribeEnum(m->enum_type(i), m->name() + ".", out);
  // Only the name of a nested message is written, without its fields. A map field would show up
  // here too, since protobuf declares a nested entry message for it. No expected table has such a
  // line, so the first nested message or map needs a new "nested" line in its table.
  for (int i = 0; i < m->nested_type_count(); ++i) out += "nested " + m->nested_type(i)->name() + "\n";
}

// The whole file as text: header line, then messages with their nested enums, then
// services with every method's request, reply and stream kinds.
std::string Describe(const FileDescriptor* file) {
  // The header line holds the properties of the file as a whole. It ends in the word "imports"
  // without a blank, and each dependency then brings its own leading space. A file without
  // imports, such as api/api.proto, ends exactly at that word.
  std::string out = "file " + file->name() + " package " + file->package() + " syntax " +
                    (file->syntax() == FileDescriptor::SYNTAX_PROTO3 ? "proto3" : "other") + " imports";
  for (int i = 0; i < file->dependency_count(); ++i) out += " " + file->dependency(i)->name();
  out += "\n";
  // Enums at file level come before the messages and get no prefix. The tables have none at
  // present: each enum line in them carries the name of a message.
  for (int i = 0; i < file->enum_type_count(); ++i) DescribeEnum(file->enum_type(i), "", out);
  for (int i = 0; i < file->message_type_count(); ++i) DescribeMessage(file->message_type(i), out);
  for (int i = 0; i < file->service_count(); ++i) {
    const auto* s = file->service(i);
    // Services use their full name, unlike messages and enums, so the line reads "service
    // core.AppService:". Methods follow in the order of their declaration, each on a line of its
    // own with two spaces in front.
    out += "service " + s->full_name() + ":";
    for (int j = 0; j < s->method_count(); ++j) {
      const auto* m = s->method(j);
      // The comma belongs to the end of the previous method's line, so it is written before the
      // line break, and the last method has none. The std::string around the conditional is
      // needed: without it two character pointers would be added, which does not compile. The two
      // stream marks are independent. Upload has one before its request, Download one before its
      // reply, and SchemaStream has both.
      out += std::string(j ? "," : "") + "\n  " + m->name() + "(" + (m->client_streaming() ? "stream " : "") +
             m->input_type()->full_name() + ") " + (m->server_streaming() ? "stream " : "") +
             m->output_type()->full_name();
    }
    // Ends the line of the last method, or the header of a service without methods. As every part
    // of the description closes its own line, the whole text ends in exactly one line break.
    out += "\n";
  }
  return out;
}

// Looks a file up by the path under which it was compiled, which has to match to the letter:
// "dataService/ds.proto" is not named after its package. The result is null when the generated
// code for that path is not linked into the test. The pool owns the descriptor, so the caller must
// not delete it.
const FileDescriptor* File(const char* name) {
  const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(name);
  // Records the failure and carries on. The ASSERT form returns without a value and so cannot be
  // used in a function that returns one. Callers must therefore test the result for null
  // themselves before they use it.
  EXPECT_NE(f, nullptr) << name << " is not registered";
  return f;
}

// One protocol file and the exact text Describe has to give for it. The name serves as the key for
// the lookup and in failure messages, and it appears again in the first line of the expected text.
struct FileCase {
  const char* name;
  const char* expected;
};

const FileCase kFiles[] = {
    {"api/api.proto", R"(file api/api.proto package api syntax proto3 imports
message TokenRequest: 1 ak string, 2 sk string
message TokenResponse: 1 tokenType string, 2 expiresAt int64, 3 accessToken string
message EmptyRequest:
message QueryRequest: 1 query bytes
message GetOrDeleteRequest: 1 id string
message GetRequestName: 1 name string
message UpdateRequest: 1 id string, 2 data bytes
message UpdateFilter: 1 query bytes, 2 data bytes
message CreateRequest: 1 data bytes
message Response: 1 status bool, 2 code int32, 3 info string, 4 detail string, 5 result bytes, 6 count int64
)"},
    {"core/core.proto", R"(file core/core.proto package core syntax proto3 imports api/api.proto
message GetDeviceRequest: 1 driver string, 2 group string
message GetDataDeviceRequest: 1 driver string, 2 group string, 3 table string, 4 id string
message GetRequestName: 1 name string
message QueryDataRequest: 1 table string, 2 query bytes
message GetOrDeleteDataRequest: 1 table string, 2 id string
message UpdateDataRequest: 1 table string, 2 id string, 3 data bytes
message MultiUpdateDataRequest: 1 table string, 2 query bytes, 3 data bytes
message CreateDataRequest: 1 table string, 2 data bytes
message LoginUserRequest: 1 token string
message UploadFileRequest: 1 data bytes
message DownloadFileResponse: 1 data bytes
service core.AppService:
  GetToken(api.TokenRequest) api.Response,
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response
service core.LogService:
  Create(api.CreateRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Query(api.QueryRequest) api.Response
service core.UserService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response,
  GetCurrentUserInfo(core.LoginUserRequest) api.Response
service core.TableSchemaService:
  Query(api.QueryRequest) api.Response,
  QueryDeviceByDriverAndGroup(core.GetDeviceRequest) api.Response,
  QueryTableDeviceByDriverAndGroup(core.GetDeviceRequest) api.Response,
  FindDevice(core.GetDataDeviceRequest) api.Response,
  QueryEmulator(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response,
  StatsQuery(api.QueryRequest) api.Response,
  FindCommandByID(api.GetOrDeleteRequest) api.Response
service core.TableDataService:
  Query(core.QueryDataRequest) api.Response,
  QueryByTableId(core.QueryDataRequest) api.Response,
  Get(core.GetOrDeleteDataRequest) api.Response,
  Delete(core.GetOrDeleteDataRequest) api.Response,
  DeleteMany(core.QueryDataRequest) api.Response,
  Update(core.UpdateDataRequest) api.Response,
  Replace(core.UpdateDataRequest) api.Response,
  Create(core.CreateDataRequest) api.Response,
  CreateMany(core.CreateDataRequest) api.Response,
  FindTableDataDeptByDeptIDs(api.CreateRequest) api.Response,
  UpdateMany(core.MultiUpdateDataRequest) api.Response,
  GetWarningFilterIDs(api.EmptyRequest) api.Response,
  FindTagByID(core.GetOrDeleteDataRequest) api.Response,
  FindCommandByID(core.GetOrDeleteDataRequest) api.Response,
  QueryByDB(core.QueryDataRequest) api.Response,
  GetByDB(core.GetOrDeleteDataRequest) api.Response,
  DeleteByDB(core.GetOrDeleteDataRequest) api.Response,
  DeleteManyByDB(core.QueryDataRequest) api.Response,
  UpdateByDB(core.UpdateDataRequest) api.Response,
  ReplaceByDB(core.UpdateDataRequest) api.Response,
  CreateByDB(core.CreateDataRequest) api.Response,
  CreateManyByDB(core.CreateDataRequest) api.Response,
  UpdateManyByDB(core.MultiUpdateDataRequest) api.Response
service core.TableRecordService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response
service core.MessageService:
  Create(api.CreateRequest) api.Response,
  Query(api.QueryRequest) api.Response
service core.DashboardService:
  Create(api.CreateRequest) api.Response,
  Query(api.QueryRequest) api.Response
service core.DataQueryService:
  PostLatest(api.CreateRequest) api.Response,
  GetQuery(api.QueryRequest) api.Response,
  PostQuery(api.CreateRequest) api.Response
service core.RoleService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  AdminRoleCheck(api.EmptyRequest) api.Response
service core.CatalogService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response
service core.DeptService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response
service core.SettingService:
  Query(api.QueryRequest) api.Response
service core.SystemVariableService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response
service core.BackupService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Import(api.QueryRequest) api.Response,
  Export(api.QueryRequest) api.Response,
  Upload(stream core.UploadFileRequest) api.Response,
  Download(api.GetOrDeleteRequest) stream core.DownloadFileResponse
service core.TaskManagerService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response
)"},
    {"vsk/vsk.proto", R"(file vsk/vsk.proto package vsk syntax proto3 imports api/api.proto
service vsk.UserService:
  GetToken(api.TokenRequest) api.Response
service vsk.ProjectService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response
service vsk.SettingService:
  Query(api.QueryRequest) api.Response
)"},
    {"flow/flow.proto", R"(file flow/flow.proto package flow syntax proto3 imports api/api.proto
service flow.FlowTaskService:
  Create(api.CreateRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Query(api.QueryRequest) api.Response,
  BatchCreate(api.CreateRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  UpdateFilter(api.UpdateFilter) api.Response
service flow.FlowService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  BatchCreate(api.CreateRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Replace(api.UpdateRequest) api.Response
service flow.FlowTriggerRecordService:
  Create(api.CreateRequest) api.Response
)"},
    {"dataService/ds.proto", R"(file dataService/ds.proto package dataService syntax proto3 imports api/api.proto
message Request: 1 key string, 2 data bytes
message ProxyResponse: 1 status bool, 2 code int32, 3 info string, 4 detail string, 5 result bytes, 6 count int64, 7 http_code int32 json=httpCode, 8 headers bytes
service dataService.DataGroupService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response,
  CreateMany(api.CreateRequest) api.Response,
  DeleteMany(api.QueryRequest) api.Response
service dataService.DataInterfaceService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Replace(api.UpdateRequest) api.Response,
  Create(api.CreateRequest) api.Response,
  CreateMany(api.CreateRequest) api.Response,
  DeleteMany(api.QueryRequest) api.Response
service dataService.DataService:
  Proxy(dataService.Request) dataService.ProxyResponse
)"},
    {"driver/driver.proto", R"(file driver/driver.proto package driver syntax proto3 imports api/api.proto
message UpdateRequest: 1 id string, 2 data bytes
message Response: 1 status bool, 2 code int32, 3 info string, 4 detail string, 5 result bytes
message HealthCheckRequest: 1 service string
message HealthCheckResponse: 1 status enum driver.HealthCheckResponse.ServingStatus, 2 errors repeated driver.Error
enum HealthCheckResponse.ServingStatus: UNKNOWN 0, SERVING 1, NOT_SERVING 2, SERVICE_UNKNOWN 3
message Error: 1 code enum driver.Error.ErrorCode, 2 message string
enum Error.ErrorCode: Schema 0, Start 1, Run 2, Write 3, BatchRun 4, Debug 5, Health 6
message Request: 1 project string, 4 data bytes
message TableDataRequest: 1 service string, 2 tableId string, 3 tableDataId string
message SchemaRequest: 1 request string
message SchemaResult: 1 request string, 2 message bytes
message StartRequest: 1 request string, 2 config bytes
message StartResult: 1 request string, 2 message bytes
message RunRequest: 1 request string, 2 tableId string, 3 id string, 4 serialNo string, 5 command bytes
message RunResult: 1 request string, 2 message bytes
message BatchRunRequest: 1 request string, 2 tableId string, 3 id repeated string, 4 serialNo string, 5 command bytes
message BatchRunResult: 1 request string, 2 message bytes
message Debug: 1 request string, 2 data bytes
message HttpProxyRequest: 1 request string, 2 type string, 3 headers bytes, 4 data bytes
message HttpProxyResult: 1 request string, 2 data bytes
message ClientHttpProxyRequest: 1 projectId string, 2 type string, 3 groupId string, 4 headers bytes, 5 data bytes
service driver.DriverService:
  HealthCheck(driver.HealthCheckRequest) driver.HealthCheckResponse,
  Event(driver.Request) driver.Response,
  CommandLog(driver.Request) driver.Response,
  UpdateTableData(driver.Request) driver.Response,
  FindTableData(driver.TableDataRequest) driver.Response,
  SchemaStream(stream driver.SchemaResult) stream driver.SchemaRequest,
  StartStream(stream driver.StartResult) stream driver.StartRequest,
  RunStream(stream driver.RunResult) stream driver.RunRequest,
  WriteTagStream(stream driver.RunResult) stream driver.RunRequest,
  BatchRunStream(stream driver.BatchRunResult) stream driver.BatchRunRequest,
  DebugStream(stream driver.Debug) stream driver.Debug,
  HttpProxyStream(stream driver.HttpProxyResult) stream driver.HttpProxyRequest,
  BatchCommand(api.CreateRequest) api.Response,
  ChangeCommand(api.UpdateRequest) api.Response,
  HttpProxy(driver.ClientHttpProxyRequest) api.Response
)"},
    {"engine/engine.proto", R"(file engine/engine.proto package engine syntax proto3 imports google/protobuf/empty.proto
message RunRequest: 1 projectId string, 2 config string, 3 element bytes, 4 variables bytes
message RunResponse: 1 job string
message ResumeRequest: 1 projectId string, 2 jobId string, 3 elementId string, 4 variables bytes
message FailRequest: 1 projectId string, 2 jobId string, 3 elementId string, 4 errorMessage string
message HealthCheckRequest: 1 name string
message HealthCheckResponse: 1 status enum engine.HealthCheckResponse.ServingStatus, 2 errors repeated engine.Error
enum HealthCheckResponse.ServingStatus: UNKNOWN 0, SERVING 1, NOT_SERVING 2, SERVICE_UNKNOWN 3
message Error: 1 code enum engine.Error.ErrorCode, 2 message string
enum Error.ErrorCode: Register 0
message FlowRequest: 1 projectId string, 2 flowId string, 3 job string, 4 elementId string, 5 elementJob string, 6 config bytes
message FlowResponse: 1 elementJob string, 2 status bool, 3 info string, 4 detail string, 5 result bytes
message DebugRequest: 1 projectId string, 2 flowId string, 3 elementId string, 5 elementJob string, 6 config bytes
message DebugResponse: 1 elementJob string, 2 status bool, 3 info string, 4 detail string, 5 result bytes
message ExtensionHealthCheckRequest: 1 id string
message ExtensionHealthCheckResponse: 1 status enum engine.ExtensionHealthCheckResponse.ServingStatus, 2 errors repeated engine.ExtensionError
enum ExtensionHealthCheckResponse.ServingStatus: UNKNOWN 0, SERVING 1, NOT_SERVING 2, SERVICE_UNKNOWN 3
message ExtensionError: 1 code enum engine.ExtensionError.ErrorCode, 2 message string
enum ExtensionError.ErrorCode: Schema 0, Run 1
message ExtensionSchemaRequest: 1 request string
message ExtensionRunRequest: 1 request string, 2 data bytes
message ExtensionResult: 1 request string, 2 status bool, 3 info string, 4 detail string, 5 result bytes
service engine.EngineService:
  Run(engine.RunRequest) engine.RunResponse,
  Resume(engine.ResumeRequest) google.protobuf.Empty,
  Fail(engine.FailRequest) google.protobuf.Empty
service engine.PluginService:
  HealthCheck(engine.HealthCheckRequest) engine.HealthCheckResponse,
  Register(stream engine.FlowResponse) stream engine.FlowRequest,
  DebugStream(stream engine.DebugResponse) stream engine.DebugRequest
service engine.ExtensionService:
  HealthCheck(engine.ExtensionHealthCheckRequest) engine.ExtensionHealthCheckResponse,
  SchemaStream(stream engine.ExtensionResult) stream engine.ExtensionSchemaRequest,
  RunStream(stream engine.ExtensionResult) stream engine.ExtensionRunRequest
)"},
    {"algorithm/algorithm.proto", R"(file algorithm/algorithm.proto package algorithm syntax proto3 imports api/api.proto
message HealthCheckRequest: 1 service string
message HealthCheckResponse: 1 status enum algorithm.HealthCheckResponse.ServingStatus, 2 errors repeated algorithm.Error
enum HealthCheckResponse.ServingStatus: UNKNOWN 0, SERVING 1, NOT_SERVING 2, SERVICE_UNKNOWN 3
message Error: 1 code enum algorithm.Error.ErrorCode, 2 message string
enum Error.ErrorCode: Health 0, Schema 1, Run 2
message SchemaRequest: 1 request string
message SchemaResult: 1 request string, 2 message bytes
message RunRequest: 1 request string, 2 data bytes
message RunResult: 1 request string, 2 message bytes
message ClientRunByIdRequest: 1 id string, 2 data bytes
service algorithm.AlgorithmService:
  HealthCheck(algorithm.HealthCheckRequest) algorithm.HealthCheckResponse,
  SchemaStream(stream algorithm.SchemaResult) stream algorithm.SchemaRequest,
  RunStream(stream algorithm.RunResult) stream algorithm.RunRequest,
  Run(algorithm.ClientRunByIdRequest) api.Response
)"},
    {"warning/warning.proto", R"(file warning/warning.proto package warning syntax proto3 imports api/api.proto
message QueryWarningRequest: 1 query bytes, 2 archive string
message GetOrDeleteWarningRequest: 1 id string, 2 archive string
service warning.WarnService:
  Query(warning.QueryWarningRequest) api.Response,
  Get(warning.GetOrDeleteWarningRequest) api.Response,
  Create(api.CreateRequest) api.Response,
  BatchCreate(api.CreateRequest) api.Response
service warning.RuleService:
  Query(api.QueryRequest) api.Response,
  BatchCreate(api.CreateRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Replace(api.UpdateRequest) api.Response
)"},
    {"report/report.proto", R"(file report/report.proto package report syntax proto3 imports api/api.proto
service report.ReportService:
  Query(api.QueryRequest) api.Response,
  Get(api.GetOrDeleteRequest) api.Response,
  Create(api.CreateRequest) api.Response,
  BatchCreate(api.CreateRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Replace(api.UpdateRequest) api.Response
service report.ReportCopyService:
  Query(api.QueryRequest) api.Response,
  BatchCreate(api.CreateRequest) api.Response,
  Update(api.UpdateRequest) api.Response,
  Delete(api.GetOrDeleteRequest) api.Response,
  Replace(api.UpdateRequest) api.Response
)"},
    {"live/live.proto", R"(file live/live.proto package live syntax proto3 imports api/api.proto
service live.LiveService:
  Create(api.CreateRequest) api.Response
)"},
};

// Compares the files one by one with non-fatal checks, so a difference in one file does not hide
// those in the files after it.
TEST(ProtocolFiles, DescriptorsMatchThePublishedTables) {
  for (const auto& c : kFiles) {
    const FileDescriptor* f = File(c.name);
    // File has already recorded the failure; skipping keeps Describe from dereferencing null and
    // lets the remaining files be checked.
    if (f == nullptr) continue;
    // Describe returns a std::string, so this compares the contents and not the pointers. The
    // texts have many lines, and GoogleTest then prints a line by line difference, which points at
    // the changed message or method.
    EXPECT_EQ(Describe(f), c.expected) << c.name;
  }
}

// The totals the platform's protocol documentation states for all eleven files together.
TEST(ProtocolFiles, TotalsOverAllFiles) {
  // Counted from the descriptors and not from the expected texts, so the sums are a second,
  // separate check. Whoever adds a message and updates only its table still fails here until the
  // total is raised too. A changed field alone does not move these numbers.
  int messages = 0, enums = 0, services = 0, methods = 0;
  for (const auto& c : kFiles) {
    const FileDescriptor* f = File(c.name);
    if (f == nullptr) continue;
    // Counts messages at file level only, so a nested message would not be included. Imports are
    // not followed either: google.protobuf.Empty, which engine.proto uses, adds nothing because
    // its file is not in kFiles.
    messages += f->message_type_count();
    // Counts only the enums declared directly in a message; one at file level would be missed by
    // this sum but would still show in the text comparison.
    for (int i = 0; i < f->message_type_count(); ++i) enums += f->message_type(i)->enum_type_count();
    services += f->service_count();
    for (int i = 0; i < f->service_count(); ++i) methods += f->service(i)->method_count();
  }
  // By file: api 10, core 11, dataService 2, driver 19, engine 17, algorithm 8 and warning 2. The
  // other four files declare only services. A file that is not registered is skipped above, so it
  // lowers the sums and can fail these checks as well.
  EXPECT_EQ(messages, 69);
  // Two in driver, four in engine and two in algorithm.
  EXPECT_EQ(enums, 8);
  // By file: core 16, vsk 3, flow 3, dataService 3, driver 1, engine 3, algorithm 1, warning 2,
  // report 2 and live 1.
  EXPECT_EQ(services, 35);
  // By file: core 89, vsk 8, flow 15, dataService 17, driver 15, engine 9, algorithm 4, warning 9,
  // report 12 and live 1.
  EXPECT_EQ(methods, 179);
}

}  // namespace
