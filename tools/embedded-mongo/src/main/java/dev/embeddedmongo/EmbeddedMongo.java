package dev.embeddedmongo;

import java.io.IOException;
import java.io.InputStream;
import java.io.PrintStream;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Launcher for an embedded, wire-compatible MongoDB server (de.bwaldvogel:mongo-java-server).
 *
 * <pre>
 * java -jar embedded-mongo.jar --port N [--bind 127.0.0.1] [--memory | --h2 FILE]
 *      [--port-file PATH] [--exit-on-stdin-eof] [--log-level LEVEL]
 * </pre>
 *
 * Prints exactly one line "LISTENING &lt;port&gt;" on stdout once the server accepts connections.
 * All logging goes to stderr.
 */
public final class EmbeddedMongo {

    static final int EXIT_USAGE = 2;
    static final int EXIT_STARTUP_FAILED = 1;

    private EmbeddedMongo() {
    }

    static final class Options {
        int port = -1;
        String bind = "127.0.0.1";
        String h2File; // null = memory backend
        String portFile;
        boolean exitOnStdinEof;
        String logLevel;
        long ttlIntervalMillis = 1000;
        boolean h2CommitOnWrite = true;
    }

    static void usage(PrintStream out) {
        out.println("usage: java -jar embedded-mongo.jar --port N [--bind ADDR] [--memory | --h2 FILE]");
        out.println("                                    [--port-file PATH] [--exit-on-stdin-eof]");
        out.println("                                    [--log-level trace|debug|info|warn|error|off]");
        out.println("                                    [--ttl-interval-ms MS] [--h2-no-commit-on-write]");
        out.println("  --port N             port to listen on; 0 picks a free port (required)");
        out.println("  --bind ADDR          address to bind (default 127.0.0.1)");
        out.println("  --memory             in-memory backend (default; data is lost on exit)");
        out.println("  --h2 FILE            H2 MVStore backend persisted in FILE");
        out.println("  --h2-no-commit-on-write  rely on H2's 1 s background commit instead of committing");
        out.println("                       after every write (faster; a kill -9 may lose the last second)");
        out.println("  --port-file PATH     write the listening port into PATH");
        out.println("  --exit-on-stdin-eof  exit when standard input is closed");
        out.println("  --log-level LEVEL    stderr log level (default info)");
        out.println("  --ttl-interval-ms MS how often TTL indexes are swept (default 1000; 0 disables)");
        out.println("Once listening, prints 'LISTENING <port>' on stdout.");
    }

    static Options parse(String[] args) {
        Options o = new Options();
        boolean memory = false;
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            switch (a) {
                case "--port":
                    o.port = parsePort(value(args, ++i, a));
                    break;
                case "--bind":
                    o.bind = value(args, ++i, a);
                    break;
                case "--memory":
                    memory = true;
                    break;
                case "--h2":
                    o.h2File = value(args, ++i, a);
                    break;
                case "--port-file":
                    o.portFile = value(args, ++i, a);
                    break;
                case "--h2-no-commit-on-write":
                    o.h2CommitOnWrite = false;
                    break;
                case "--exit-on-stdin-eof":
                    o.exitOnStdinEof = true;
                    break;
                case "--log-level":
                    o.logLevel = value(args, ++i, a);
                    break;
                case "--ttl-interval-ms":
                    try {
                        o.ttlIntervalMillis = Long.parseLong(value(args, ++i, a));
                    } catch (NumberFormatException e) {
                        throw new IllegalArgumentException("--ttl-interval-ms: not a number: " + args[i]);
                    }
                    if (o.ttlIntervalMillis < 0) {
                        throw new IllegalArgumentException("--ttl-interval-ms must be >= 0");
                    }
                    break;
                case "-h":
                case "--help":
                    usage(System.out);
                    System.exit(0);
                    break;
                default:
                    throw new IllegalArgumentException("unknown argument: " + a);
            }
        }
        if (memory && o.h2File != null) {
            throw new IllegalArgumentException("--memory and --h2 are mutually exclusive");
        }
        if (o.port < 0) {
            throw new IllegalArgumentException("--port is required");
        }
        return o;
    }

    private static String value(String[] args, int i, String opt) {
        if (i >= args.length || args[i].isEmpty()) {
            throw new IllegalArgumentException(opt + " needs a value");
        }
        return args[i];
    }

    private static int parsePort(String s) {
        int p;
        try {
            p = Integer.parseInt(s);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("--port: not a number: " + s);
        }
        if (p < 0 || p > 65535) {
            throw new IllegalArgumentException("--port out of range: " + s);
        }
        return p;
    }

    public static void main(String[] args) {
        Options o;
        try {
            o = parse(args);
        } catch (IllegalArgumentException e) {
            System.err.println("embedded-mongo: " + e.getMessage());
            usage(System.err);
            System.exit(EXIT_USAGE);
            return;
        }
        if (o.logLevel != null) {
            // must happen before the first logger is created
            System.setProperty("org.slf4j.simpleLogger.defaultLogLevel", o.logLevel);
        }
        try {
            run(o);
        } catch (Throwable t) {
            System.err.println("embedded-mongo: failed to start: " + t);
            t.printStackTrace(System.err);
            System.exit(EXIT_STARTUP_FAILED);
        }
    }

    private static void run(Options o) throws Exception {
        ServerHandle handle = ServerHandle.start(o.bind, o.port, o.h2File, o.h2CommitOnWrite, o.ttlIntervalMillis);
        AtomicBoolean stopped = new AtomicBoolean(false);
        CountDownLatch done = new CountDownLatch(1);

        Thread hook = new Thread(() -> {
            if (stopped.compareAndSet(false, true)) {
                System.err.println("embedded-mongo: shutting down");
                try {
                    handle.close();
                } catch (Throwable t) {
                    System.err.println("embedded-mongo: error during shutdown: " + t);
                }
                System.err.println("embedded-mongo: stopped");
            }
            done.countDown();
        }, "embedded-mongo-shutdown");
        Runtime.getRuntime().addShutdownHook(hook);

        int port = handle.port();
        if (o.portFile != null) {
            writePortFile(Paths.get(o.portFile), port);
        }

        if (o.exitOnStdinEof) {
            Thread watcher = new Thread(() -> {
                try {
                    InputStream in = System.in;
                    byte[] buf = new byte[256];
                    while (in.read(buf) >= 0) {
                        // discard input; only EOF matters
                    }
                } catch (IOException e) {
                    // treat a broken stdin like EOF
                }
                System.err.println("embedded-mongo: stdin closed, exiting");
                System.exit(0);
            }, "embedded-mongo-stdin-watch");
            watcher.setDaemon(true);
            watcher.start();
        }

        PrintStream out = new PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out), true,
                StandardCharsets.UTF_8);
        out.println("LISTENING " + port);
        out.flush();

        // Block the main thread until the shutdown hook ran.
        done.await();
    }

    static void writePortFile(Path file, int port) throws IOException {
        Path abs = file.toAbsolutePath();
        Path dir = abs.getParent();
        if (dir != null) {
            Files.createDirectories(dir);
        }
        Path tmp = Files.createTempFile(dir, abs.getFileName().toString(), ".tmp");
        Files.write(tmp, (port + "\n").getBytes(StandardCharsets.US_ASCII));
        Files.move(tmp, abs, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    /** The running server (which owns and closes its backend) and the TTL sweeper. */
    static final class ServerHandle implements AutoCloseable {
        private final de.bwaldvogel.mongo.MongoServer server;
        private final TtlSweeper ttl;
        private final int port;

        private ServerHandle(de.bwaldvogel.mongo.MongoServer server, TtlSweeper ttl, int port) {
            this.server = server;
            this.ttl = ttl;
            this.port = port;
        }

        static ServerHandle start(String bind, int port, String h2File, boolean h2CommitOnWrite,
                                  long ttlIntervalMillis) throws IOException {
            de.bwaldvogel.mongo.backend.AbstractMongoBackend backend;
            ExtendedBackend extended;
            if (h2File != null) {
                Path p = Paths.get(h2File).toAbsolutePath();
                if (p.getParent() != null) {
                    Files.createDirectories(p.getParent());
                }
                LimitedH2Backend h2 = new LimitedH2Backend(p.toString(), h2CommitOnWrite);
                backend = h2;
                extended = h2;
            } else {
                LimitedMemoryBackend mem = new LimitedMemoryBackend();
                backend = mem;
                extended = mem;
            }
            de.bwaldvogel.mongo.MongoServer server = new de.bwaldvogel.mongo.MongoServer(backend);
            try {
                server.bind(new InetSocketAddress(bind, port));
            } catch (Exception e) { // netty rethrows e.g. java.net.BindException unchecked
                try {
                    server.shutdownNow(); // also closes the backend (releases the H2 file lock)
                } catch (RuntimeException ignored) {
                    // best effort
                }
                throw e;
            }
            InetSocketAddress addr = server.getLocalAddress();
            TtlSweeper ttl = null;
            if (ttlIntervalMillis > 0) {
                ttl = new TtlSweeper(extended, ttlIntervalMillis);
                ttl.start();
            }
            return new ServerHandle(server, ttl, addr.getPort());
        }

        int port() {
            return port;
        }

        @Override
        public void close() {
            if (ttl != null) {
                ttl.stop();
            }
            // stops listening, closes client connections, then closes the backend
            // (for H2 this commits and closes the MVStore file)
            server.shutdownNow();
        }
    }
}
