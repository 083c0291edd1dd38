// Users' custom display components and the rows of uploaded file chunks.
#include "lib/entity/kinds.h"

namespace entity {

const Schema& ComponentSchema() {
  static const Schema s = [] {
    const DocType obj = DocType::kObject;
    Schema s("component", "component");
    s.Id("组件唯一标识");
    s.Name("组件名称");
    s.Json("cells", "组件配置", obj);
    s.Relation("user", "用户ID", UserSchema).RowKey("userID");
    s.Text("cellKey", "组件配置的key");
    s.Json("initLayout", "初始布局", obj);
    s.Json("params", "参数", obj).Min1();
    s.Text("imgUrl", "图片地址");
    s.Json("i18nProp", "i18nProp", obj).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& MediaLibraryFileChunk() {
  static const Schema s = [] {
    Schema s("media_library_file_chunk", "mediaLibraryFileChunk");
    s.Id("文件切片唯一标识").Size(24);
    s.Text("file_hash", "文件MD5").Size(64).NotNull().RowKey("fileHash");
    s.Text("chunk_name", "切片名称").Size(256).RowKey("chunkName");
    s.Text("file_name", "文件名称").Size(256).RowKey("fileName");
    s.Text("status", "上传状态").Size(16);
    s.Text("catalog", "指定上传路径").Size(128);
    // 32 bits: a file of 1 GiB in chunks of 5 MiB has 205, past the smallest integer type.
    s.Int("chunk_num", "切片编号").NotNull().RowKey("chunkNum").column.type = ColumnType::kInt32;
    s.Int("start", "起始位置").NotNull();
    s.Int("end", "结束为止").NotNull();
    s.Int("total", "文件大小").NotNull();
    s.Int("index", "切片索引").NotNull().column.type = ColumnType::kInt32;
    // Whose upload the record is: each user's chunks, folder and check are his own.
    s.Text("user", "上传用户").Size(64);
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
