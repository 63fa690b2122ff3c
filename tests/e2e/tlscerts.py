"""Test certificates made at test time with the openssl command.

make_pki(folder) creates, below folder, a test CA ("Velmo Test Root"), an
intermediate signed by it and server certificates signed by the
intermediate, each as FILE.pem with its key FILE.key:

  good        localhost, 127.0.0.1 and ::1, chain file good-chain.pem = leaf +
              intermediate (what a server sends)
  wrongname   only the name wrong.example (chain file wrongname-chain.pem)
  expired     localhost, valid 2020-2021 (chain file expired-chain.pem)
  selfsigned  localhost, signed by its own key
  unknown     localhost, signed by a second root nobody trusts
              ("Velmo Other Root", other-root.pem)
  ecgood      as good, with a P-256 key (chain file ecgood-chain.pem)
  edgood      as good, with an Ed25519 key (chain file edgood-chain.pem)
  root.pem    the test root; intermediate.pem the intermediate
  dh.pem      DH parameters (the ffdhe2048 group) for a server's DHE suites

All other keys are RSA 2048 (every TLS stack under test speaks it).
"""

import subprocess
from pathlib import Path

CA_CONFIG = """\
[ca]
default_ca = velmo
[velmo]
database = {dir}/index.txt
new_certs_dir = {dir}/issued
serial = {dir}/serial
default_md = sha256
policy = anything
unique_subject = no
email_in_dn = no
[anything]
commonName = supplied
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[intermediate]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @names
[names]
{names}
"""


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=str(cwd), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Pki:
    def __init__(self, folder):
        self.dir = Path(folder)
        self.dir.mkdir(parents=True, exist_ok=True)
        for sub in ("issued",):
            (self.dir / sub).mkdir(exist_ok=True)
        (self.dir / "index.txt").write_text("")
        (self.dir / "serial").write_text("1000\n")

    def path(self, name):
        return self.dir / name

    def config(self, names):
        lines = []
        for i, name in enumerate(names, 1):
            kind = "IP" if name.replace(".", "").isdigit() or ":" in name else "DNS"
            lines.append("%s.%d = %s" % (kind, i, name))
        cfg = self.dir / ("ca-%s.cnf" % "-".join(names).replace(".", "_"))
        cfg.write_text(CA_CONFIG.format(dir=self.dir, names="\n".join(lines)))
        return cfg

    def key(self, name, kind="RSA"):
        options = {"RSA": ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
                   "EC": ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
                   "ED25519": ["-algorithm", "ED25519"]}[kind]
        openssl("genpkey", *options, "-out", "%s.key" % name, cwd=self.dir)

    def request(self, name, common_name, kind="RSA"):
        self.key(name, kind)
        openssl("req", "-new", "-key", "%s.key" % name, "-subj", "/CN=%s" % common_name,
                "-out", "%s.csr" % name, cwd=self.dir)

    def root(self, name, common_name):
        self.request(name, common_name)
        cfg = self.config(["localhost"])
        openssl("ca", "-batch", "-config", str(cfg), "-selfsign", "-keyfile", "%s.key" % name,
                "-in", "%s.csr" % name, "-out", "%s.pem" % name, "-extensions", "root",
                "-days", "3650", "-notext", cwd=self.dir)

    def sign(self, name, common_name, issuer, extensions="server", names=("localhost",),
             start=None, end=None, kind="RSA"):
        self.request(name, common_name, kind)
        cfg = self.config(list(names))
        period = ["-startdate", start, "-enddate", end] if start else ["-days", "3650"]
        openssl("ca", "-batch", "-config", str(cfg), "-cert", "%s.pem" % issuer,
                "-keyfile", "%s.key" % issuer, "-in", "%s.csr" % name, "-out", "%s.pem" % name,
                "-extensions", extensions, "-notext", *period, cwd=self.dir)

    def chain(self, name, *parts):
        data = b"".join(self.path("%s.pem" % p).read_bytes() for p in parts)
        self.path("%s.pem" % name).write_bytes(data)


def make_pki(folder):
    pki = Pki(folder)
    pki.root("root", "Velmo Test Root")
    pki.sign("intermediate", "Velmo Test Intermediate", "root", extensions="intermediate")
    pki.sign("good", "localhost", "intermediate", names=("localhost", "127.0.0.1", "::1"))
    pki.sign("wrongname", "wrong.example", "intermediate", names=("wrong.example",))
    pki.sign("expired", "localhost", "intermediate",
             start="20200101000000Z", end="20210101000000Z")
    # Servers with other kinds of key, and DH parameters for DHE suites.
    pki.sign("ecgood", "localhost", "intermediate", kind="EC")
    pki.sign("edgood", "localhost", "intermediate", kind="ED25519")
    openssl("genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048",
            "-out", "dh.pem", cwd=pki.dir)
    for name in ("good", "wrongname", "expired", "ecgood", "edgood"):
        pki.chain(name + "-chain", name, "intermediate")
    pki.root("other-root", "Velmo Other Root")
    pki.sign("unknown", "localhost", "other-root")
    # A self-signed server certificate: its own root, with the server's
    # extensions (no CA).
    pki.request("selfsigned", "localhost")
    cfg = pki.config(["localhost"])
    openssl("ca", "-batch", "-config", str(cfg), "-selfsign", "-keyfile", "selfsigned.key",
            "-in", "selfsigned.csr", "-out", "selfsigned.pem", "-extensions", "server",
            "-days", "3650", "-notext", cwd=pki.dir)
    return pki
