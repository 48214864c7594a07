// The world the emulator starts with: users, organizations, projects with their members, the
// regions it serves, and the read-only velmo catalogues. Comes from a seed file or a default.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace talvo::emulator {

struct User {
  std::string name;      // preferred_username
  std::string password;  // empty: the user cannot use the password grant
  std::string email;
  std::vector<std::string> groups;
  // The stable identifier used as the token subject and in principals (/iam/users/<id>).
  std::string Id() const;
};

struct Organization {
  std::string id;
  std::string name;
  std::vector<std::string> members;  // user names bound to the organization
};

struct Project {
  std::string id;
  std::string name;
  std::string organization;
  std::vector<std::string> members;  // user names bound to the project alone
};

// One entry of a read-only catalogue (models, shared models, sizes); spec and status are JSON.
struct CatalogItem {
  std::string id;
  std::string spec_json = "{}";
  std::string status_json = "{}";
};

struct World {
  std::vector<std::string> regions;
  std::vector<User> users;
  std::vector<Organization> organizations;
  std::vector<Project> projects;
  std::vector<CatalogItem> models;
  std::vector<CatalogItem> shared_models;
  std::vector<CatalogItem> sizes;

  const User* FindUser(const std::string& name) const;
};

// The default world for one user: two organizations the user belongs to, projects in them, one
// organization (with a project) the user does not belong to, and a few models and sizes.
World DefaultWorld(const std::string& user, const std::string& password);

// Reads a seed file (YAML, or JSON which reads as YAML). See emulator/README.md for the form.
Result<World> LoadSeed(const std::string& path);

}  // namespace talvo::emulator
