// lb: a proxy load balancer's connection log and metrics, streamed as the
// location sends them, ordering its ACME certificates now, and the state of
// its certificates.
#include "api/v1/kinds.h"
#include "api/v1/loadbalancer.h"
#include "cli/internal/core/printer.h"
#include "cli/internal/core/resourcepath.h"
#include "cli/internal/core/table.h"
#include "cli/internal/core/text.h"
#include "cli/internal/network/commands.h"
#include "internal/gocompat/format.h"
#include "internal/gocompat/urlescape.h"

namespace vost::cli {
namespace {

// The body of a renew request.
struct LoadBalancerRenew {
  std::string host;  // only this host's certificate

  template <class S, class V>
  static void fields(S& s, V& v) {
    // Without a host the key is left out and the body is {}, which asks for all of the load
    // balancer's certificates. An empty string sent in its place would be a different request.
    v("host", s.host, rec::Omit::Empty);
  }
};

// The location's answer to a renew; the command prints only the message, and hosts is decoded
// without being shown.
struct LoadBalancerRenewal {
  std::string message;
  int64_t hosts = 0;

  template <class S, class V>
  static void fields(S& s, V& v) {
    v("message", s.message);
    v("hosts", s.hosts);
  }
};

// A subcommand on one load balancer: its path in the resolved project is
// handed to run.
using LBRun = std::function<void(command::Command& c, Resolved& r, const std::string& path)>;

// Builds what the four subcommands share: exactly one NAME argument, the name check, the resolved
// project and the resource path. The run callback adds only its own request and output. The
// globals are captured by reference and must outlive the command, while kind and run are owned by
// the closure.
CommandPtr lbSubcommand(globals& g, const api::KindInfo& kind, std::string use, std::string shortHelp, LBRun run) {
  auto cmd = std::make_unique<command::Command>(std::move(use), std::move(shortHelp));
  cmd->args = command::exactArgs(1);
  cmd->run = [&g, kind, run = std::move(run)](command::Command& c, const std::vector<std::string>& args) {
    pathSegment(args[0]);  // a bad name fails before anything is sent
    // Resolving waits until the command runs; at construction the command line has not been parsed
    // yet.
    Resolved r = g.resolve();
    run(c, r, resourcePath(kind, r.account, r.project, args[0]));
  };
  return cmd;
}

struct LogsOptions {
  bool follow = false;
  // The flag registration in lbLogsCmd repeats this default, so change both together.
  int64_t tail = 200;
  std::string replica;
};

CommandPtr lbLogsCmd(globals& g, const api::KindInfo& kind) {
  // The flags write through raw pointers into the options after this function has returned. The
  // callback's shared pointer keeps them alive for as long as the command holds the callback;
  // lbMetricsCmd and lbRenewCmd do the same with a single string.
  auto o = std::make_shared<LogsOptions>();
  // Following ends when the location ends the stream (or on Ctrl-C): a
  // connection log has no natural end to wait for.
  auto cmd = lbSubcommand(
      g, kind, "logs NAME",
      "Show a proxy load balancer's connection log (every replica's, each line after its name; --replica for one)",
      [o](command::Command& c, Resolved& r, const std::string& path) {
        go::Values q;
        // Sent even when it is 0, because 0 asks for the whole log and is not the same as no
        // value.
        q.Set("tail", std::to_string(o->tail));
        if (o->follow) q.Set("follow", "true");
        if (!o->replica.empty()) q.Set("replica", o->replica);
        // Encode sorts by key and escapes the values, so the order of the Set calls doesn't
        // matter: "-f --replica edge-0" gives follow=true&replica=edge-0&tail=200.
        streamGet(c.outOrStdout(), *r.client, path + "/logs?" + q.Encode());
      });
  cmd->example = "  vost lb logs edge --follow\n  vost lb logs edge --replica edge-0 | jq .";
  command::FlagSet& f = cmd->flags();
  f.boolVar(&o->follow, "follow", "f", false, "keep streaming new lines");
  f.intVar(&o->tail, "tail", "", 200, "lines of recent log to show per replica (0: all)");
  f.stringVar(&o->replica, "replica", "", "", "only this replica's log (NAME-INDEX), as it is");
  return cmd;
}

CommandPtr lbMetricsCmd(globals& g, const api::KindInfo& kind) {
  auto replica = std::make_shared<std::string>();
  auto cmd =
      lbSubcommand(g, kind, "metrics NAME",
                   "Show a proxy load balancer's metrics per listener, rule and backend (Prometheus' text format)",
                   [replica](command::Command& c, Resolved& r, const std::string& path) {
                     std::string target = path + "/metrics";
                     // The only parameter, so it is appended by hand; the escape keeps a character
                     // such as & from starting a second one.
                     if (!replica->empty()) target += "?replica=" + go::queryEscape(*replica);
                     streamGet(c.outOrStdout(), *r.client, target);
                   });
  cmd->flags().stringVar(replica.get(), "replica", "", "", "only this replica's metrics (NAME-INDEX)");
  return cmd;
}

CommandPtr lbRenewCmd(globals& g, const api::KindInfo& kind) {
  auto host = std::make_shared<std::string>();
  auto cmd = lbSubcommand(
      g, kind, "renew NAME", "Order a load balancer's ACME certificates now, whatever the backoff (a paused one too)",
      [host](command::Command& c, Resolved& r, const std::string& path) {
        LoadBalancerRenewal reply;
        // The keyed client adds an Idempotency-Key header to this POST, and ":renew" is an action
        // on the load balancer, not a resource below it.
        r.client->Keyed().DoContext(bg(), "POST", path + ":renew", LoadBalancerRenew{*host}, &reply);
        c.outOrStdout() << escapeLine(reply.message) << "\n";
      });
  cmd->example = "  vost lb renew edge\n  vost lb renew edge --host shop.example.com";
  cmd->flags().stringVar(host.get(), "host", "", "", "only this host's certificate");
  return cmd;
}

CommandPtr lbCertificatesCmd(globals& g, const api::KindInfo& kind) {
  return lbSubcommand(
      g, kind, "certificates NAME", "Show a load balancer's terminated hosts' certificates: source, state, expiry",
      [](command::Command& c, Resolved& r, const std::string& path) {
        api::Object lb;
        r.client->DoContext(bg(), "GET", path, {}, &lb);
        // A load balancer with an empty status decodes to no certificates and no conditions, and
        // the command then prints just the table header.
        auto st = decodeLoose<api::LoadBalancerStatus>(lb.status);
        std::ostream& out = c.outOrStdout();
        Table tw(out);
        tw.header("HOST\tLISTENER\tSOURCE\tSTATE\tSERVED\tNOT AFTER\tMESSAGE");
        for (const api::LoadBalancerCertificate& cert : st.certificates) {
          // Expiry is shown in UTC to whole seconds whatever offset was sent: 13:14:15.5+02:00
          // becomes 11:14:15Z. A certificate without an expiry gets "-".
          std::string notAfter = cert.notAfter ? cert.notAfter->UTC().Format(go::kRFC3339) : "-";
          tw.rowf("%s\t%d\t%s\t%s\t%t\t%s\t%s\n", cert.host, cert.listener, cert.source, cert.state, cert.served,
                  notAfter, cert.message.empty() ? std::string("-") : cert.message);
        }
        // Column widths depend on all rows, so the table is written out here; the line below must
        // come after it.
        tw.flush();
        // Only the first condition of type Certificates is printed. When it is True its reason is
        // enough, as in "Issued"; otherwise the status goes in front, as in "False RateLimited".
        // Without such a condition there is no line.
        for (const api::Condition& cond : st.conditions) {
          if (cond.type != "Certificates") continue;
          out << "Certificates: " << escapeLine(cond.status == "True" ? cond.reason : cond.status + " " + cond.reason)
              << "\n";
          break;
        }
      });
}

}  // namespace

CommandPtr loadBalancerCmd(globals& g) {
  // Looked up once; each subcommand's closure keeps its own copy.
  const api::KindInfo kind = api::LookupKind("LoadBalancer").info;
  auto cmd =
      std::make_unique<command::Command>("lb", "Proxy load balancers: their connection log, metrics and certificates");
  cmd->aliases = {"loadbalancer"};
  cmd->addCommand(lbLogsCmd(g, kind));
  cmd->addCommand(lbMetricsCmd(g, kind));
  cmd->addCommand(lbRenewCmd(g, kind));
  cmd->addCommand(lbCertificatesCmd(g, kind));
  return cmd;
}

}  // namespace vost::cli
