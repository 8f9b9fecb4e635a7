package dev.embeddedmongo;

import java.util.ArrayList;
import java.util.List;

import org.slf4j.Logger;
import org.slf4j.LoggerFactory;

import de.bwaldvogel.mongo.backend.Cursor;
import de.bwaldvogel.mongo.backend.CursorRegistry;
import de.bwaldvogel.mongo.bson.Document;
import de.bwaldvogel.mongo.exception.MongoServerException;
import de.bwaldvogel.mongo.wire.bson.BsonEncoder;
import io.netty.buffer.ByteBuf;
import io.netty.buffer.Unpooled;

/**
 * Caps the documents of one cursor batch (find, aggregate, getMore, listIndexes, ...) at 16 MiB,
 * as a real MongoDB server does.
 *
 * <p>mongo-java-server 1.46/1.47 returns the whole result of a find/aggregate without batchSize in
 * its first batch. A reply above 48,000,000 bytes (maxMessageSizeBytes) is rejected by drivers:
 * libmongoc fails with "Message size ... is not within expected range 16-48000000 bytes", which
 * breaks e.g. GridFS downloads of files larger than about 45 MiB. The documents that do not fit are
 * kept in a {@link ChainedCursor} and handed out by later getMore calls.
 */
final class BatchLimiter {

    private static final Logger log = LoggerFactory.getLogger(BatchLimiter.class);

    /** Same budget as mongod's per-batch limit (BSONObjMaxUserSize). */
    static final int MAX_BATCH_BYTES = 16 * 1024 * 1024;

    private BatchLimiter() {
    }

    @SuppressWarnings("unchecked")
    static Document limit(String command, Document query, Document response, CursorRegistry registry) {
        if (response == null) {
            return null;
        }
        Object c = response.get("cursor");
        if (!(c instanceof Document)) {
            return response;
        }
        Document cursor = (Document) c;
        String key;
        if (cursor.get("firstBatch") instanceof List) {
            key = "firstBatch";
        } else if (cursor.get("nextBatch") instanceof List) {
            key = "nextBatch";
        } else {
            return response;
        }
        List<Document> batch = (List<Document>) cursor.get(key);
        if (batch.size() <= 1) {
            return response;
        }
        int cut = findCut(batch);
        if (cut < 0) {
            return response;
        }

        List<Document> keep = new ArrayList<>(batch.subList(0, cut));
        List<Document> rest = new ArrayList<>(batch.subList(cut, batch.size()));

        long id = cursor.get("id") instanceof Number ? ((Number) cursor.get("id")).longValue() : 0L;
        Cursor existing = null;
        if (id != 0) {
            try {
                existing = registry.getCursor(id);
            } catch (MongoServerException e) {
                existing = null; // already gone
            }
        }
        long newId = id;
        if (newId == 0 && "getMore".equalsIgnoreCase(command) && query.get(command) instanceof Number) {
            // the server's cursor was drained by this getMore: keep serving under the same id
            newId = ((Number) query.get(command)).longValue();
        }
        if (newId == 0) {
            newId = registry.generateCursorId();
        }
        if (existing != null) {
            registry.remove(existing);
        }
        registry.add(new ChainedCursor(newId, rest, existing));

        cursor.put(key, keep);
        cursor.put("id", Long.valueOf(newId));
        if (log.isDebugEnabled()) {
            log.debug("{}: split batch of {} documents after {} (cursor {})", command, batch.size(), cut, newId);
        }
        return response;
    }

    /** Index of the first document that does not fit any more, or -1 if the whole batch fits. */
    private static int findCut(List<Document> batch) {
        ByteBuf buf = Unpooled.buffer();
        try {
            long total = 0;
            for (int i = 0; i < batch.size(); i++) {
                buf.clear();
                BsonEncoder.encodeDocument(batch.get(i), buf);
                total += buf.writerIndex();
                if (total > MAX_BATCH_BYTES && i > 0) {
                    return i;
                }
            }
            return -1;
        } finally {
            buf.release();
        }
    }
}
