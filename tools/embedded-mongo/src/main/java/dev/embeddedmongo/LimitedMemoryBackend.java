package dev.embeddedmongo;

import java.time.Clock;
import java.util.Set;
import java.util.TreeSet;

import de.bwaldvogel.mongo.MongoDatabase;
import de.bwaldvogel.mongo.backend.memory.MemoryBackend;
import de.bwaldvogel.mongo.bson.Document;
import de.bwaldvogel.mongo.oplog.Oplog;
import io.netty.channel.Channel;

/** Memory backend with 16 MiB cursor batches (see {@link BatchLimiter}). */
final class LimitedMemoryBackend extends MemoryBackend implements ExtendedBackend {

    @Override
    public Document handleCommand(Channel channel, String databaseName, String command, Document query) {
        Document response = super.handleCommand(channel, databaseName, command, query);
        return BatchLimiter.limit(command, query, response, getCursorRegistry());
    }

    @Override
    public Set<String> databaseNames() {
        return new TreeSet<>(listDatabaseNames());
    }

    @Override
    public MongoDatabase database(String name) {
        return resolveDatabase(name);
    }

    @Override
    public Oplog currentOplog() {
        return oplog;
    }

    @Override
    public Clock currentClock() {
        return getClock();
    }
}
