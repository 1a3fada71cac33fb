#pragma once

#include "base/account_check.h"
#include "web/export_jobs.h"

#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace vistrel {

// The browser's export of a span of films: "api/export" (POST) asks for a
// clip per camera, "api/exports" lists them, "export?name=…" downloads a
// finished one, "api/export/delete", "…/keep" and "…/unkeep" (POST) change
// one. A viewer may export and fetch its own cameras' clips, as it may
// their films, and change nothing.
class ExportApi {
public:
    ExportApi(std::string filmsFolder, std::string exportsFolder);

    // What a viewer may ask beside watching.
    static bool isViewersRoute(const std::string& method, const std::string& rest);

    // rest is the path below "app/". True when it is one of the export's;
    // the response is then complete.
    bool handle(const std::string& rest, const httplib::Request& request, httplib::Response& response,
        const AccountGrant& grant);

    ExportJobs& jobs() { return m_jobs; }

private:
    void create(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant);
    void serveList(httplib::Response& response, const AccountGrant& grant);
    void serveClip(const httplib::Request& request, httplib::Response& response, const AccountGrant& grant);
    void change(const std::string& what, const httplib::Request& request, httplib::Response& response);

    const std::string m_filmsFolder;
    const std::string m_exportsFolder;
    ExportJobs m_jobs;
};

}
