// The Git object functions of a store: the verified read of a commit's file, and blob and tree
// writes.
#include <string>

#include "core/projecthistory/store.h"

namespace projecthistory {

base::Result<std::string> Store::gitBytes(const git_commit* commit, std::string_view path,
                                          uint64_t limit) {
  git_tree* tree_raw = nullptr;
  if (int rc = git_commit_tree(&tree_raw, commit); rc < 0) return FailGit(rc, "read tree");
  Tree tree(tree_raw);
  git_tree_entry* entry_raw = nullptr;
  if (int rc = git_tree_entry_bypath(&entry_raw, tree.get(), std::string(path).c_str()); rc < 0) {
    return FailGit(rc, "find file");
  }
  TreeEntry entry(entry_raw);
  if (git_tree_entry_filemode(entry.get()) != GIT_FILEMODE_BLOB) {
    return base::Fail(base::Code::kInvalid, kInvalidGitFile);
  }
  const git_oid* id = git_tree_entry_id(entry.get());

  // The size first, from the object's header, so that nothing larger is ever inflated.
  git_odb* odb_raw = nullptr;
  if (int rc = git_repository_odb(&odb_raw, repo_.get()); rc < 0) {
    return FailGit(rc, "open objects");
  }
  Odb odb(odb_raw);
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (int rc = git_odb_read_header(&size, &type, odb.get(), id); rc < 0) {
    return FailGit(rc, "read object header");
  }
  if (type != GIT_OBJECT_BLOB || size > limit) {
    return base::Fail(base::Code::kInvalid, kInvalidGitFile);
  }

  // The library hashes every object it reads and compares the hash with the name it was asked
  // by (strict hash verification, set once for the process): a blob read here is the one the
  // tree names.
  git_blob* blob_raw = nullptr;
  if (int rc = git_blob_lookup(&blob_raw, repo_.get(), id); rc < 0) {
    if (rc == GIT_EMISMATCH) return base::Fail(base::Code::kInvalid, kCorruptGitBlob);
    return base::Fail(base::Code::kInvalid, kGitFileExceedsLimit);
  }
  Blob blob(blob_raw);
  const git_object_size_t read = git_blob_rawsize(blob.get());
  if (read > limit) return base::Fail(base::Code::kLimit, kGitFileExceedsLimit);
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())), read);
}

base::Result<git_oid> Store::gitBlob(std::string_view bytes) {
  git_oid id;
  if (int rc = git_blob_create_from_buffer(&id, repo_.get(), bytes.data(), bytes.size()); rc < 0) {
    return FailGit(rc, "write blob");
  }
  return id;
}

base::Result<git_oid> Store::gitTree(const std::map<std::string, git_oid>& files) {
  git_treebuilder* raw = nullptr;
  if (int rc = git_treebuilder_new(&raw, repo_.get(), nullptr); rc < 0) {
    return FailGit(rc, "new tree");
  }
  TreeBuilder builder(raw);
  auto insert = [&](const std::string& name, const git_oid& id, git_filemode_t mode) {
    int rc = git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &id, mode);
    return rc < 0 ? base::Status(FailGit(rc, "add tree entry")) : base::Status();
  };
  for (auto it = files.begin(); it != files.end();) {
    const size_t slash = it->first.find('/');
    if (slash == std::string::npos) {
      if (auto s = insert(it->first, it->second, GIT_FILEMODE_BLOB); !s) {
        return std::unexpected(s.error());
      }
      ++it;
      continue;
    }
    // The paths of one folder follow each other in the map's byte order.
    const std::string folder = it->first.substr(0, slash + 1);
    std::map<std::string, git_oid> inside;
    for (; it != files.end() && it->first.starts_with(folder); ++it) {
      inside.emplace(it->first.substr(folder.size()), it->second);
    }
    auto subtree = gitTree(inside);
    if (!subtree) return subtree;
    if (auto s = insert(folder.substr(0, slash), *subtree, GIT_FILEMODE_TREE); !s) {
      return std::unexpected(s.error());
    }
  }
  git_oid id;
  if (int rc = git_treebuilder_write(&id, builder.get()); rc < 0) return FailGit(rc, "write tree");
  return id;
}

}  // namespace projecthistory
